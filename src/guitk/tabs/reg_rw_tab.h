#pragma once
// The "Reg. R/W" tab (engineering mode): reads and writes one 32-bit word of the chip's memory
// space at a hexadecimal address.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "guitk/window/shared_state.h"

namespace guitk {

class RegRwTab : public QWidget {
 public:
  static constexpr const char* TITLE = "Reg. R/W";

  explicit RegRwTab(SharedState& shared) : shared_(shared) {}
  void layout_tabreg();

  void do_reg_write();
  void do_reg_read();

  QLineEdit* text_reg_write_addr = nullptr;
  QLineEdit* text_reg_write_data = nullptr;
  QLineEdit* text_reg_read_addr = nullptr;
  QLineEdit* text_reg_read_data = nullptr;
  QPushButton* btn_write = nullptr;
  QPushButton* btn_read = nullptr;
  QLabel* status_line = nullptr;

 private:
  SharedState& shared_;
};

}  // namespace guitk
