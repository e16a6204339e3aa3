#pragma once
// The "32K CAL." tab: the 32 kHz crystal's load capacitance and the pin that carries its clock.
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "guitk/widgets/checked_entry.h"
#include "guitk/window/shared_state.h"

namespace guitk {

class Xtal32kTab : public QWidget {
 public:
  static constexpr const char* TITLE = "32K CAL.";
  static bool shown_for(ChipFamily family);
  static std::vector<int> xtal32k_available_pins(ChipFamily family);

  explicit Xtal32kTab(SharedState& shared) : shared_(shared) {}
  void layout_tabCal32k();
  // Fills the pin list for the family and takes its first pin.
  void refresh_pins(ChipFamily family);

  void showXtal32k_force(int value);
  bool xtal32K_force_focusout();
  void change_xtal32k_pin_out();
  void do_32k_cal_force();
  void do_32k_cal_pin_out();

  QSlider* xtal32K_force_int = nullptr;
  CheckedEntry* xtal32K_force_str = nullptr;
  QComboBox* combo_xtal32k_pin_out = nullptr;
  std::string xtal32k_pin_out_str = "0";
  QPushButton* btn_cap_set = nullptr;
  QPushButton* btn_pin_out_set = nullptr;

 private:
  SharedState& shared_;
};

}  // namespace guitk
