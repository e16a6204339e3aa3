#pragma once
// The "Chip Test" page: one row per result of the suite's known test cases, the operator's
// Pass/Fail check boxes, the status line and the Start/Stop button. It only displays: the cycle
// (chip_test::ChipTest) runs the tests, and its run thread's changes reach the widgets on the
// GUI thread.
#include <QCheckBox>
#include <QLabel>
#include <QWidget>
#include <array>
#include <map>
#include <memory>

#include "chip_test/chip_test_cycle.h"
#include "guitk/widgets/hover_button.h"
#include "guitk/window/shared_state.h"

class QGridLayout;

namespace guitk {

class RadioTestTab;

class ChipTestTab : public QWidget, public chip_test::ChipTestDisplay, public chip_test::RadioStops {
 public:
  static constexpr const char* TITLE = "Chip Test";

  // The manufacturing utility is started as the environment says (chip_test::ENV_HARNEL_UTIL).
  ChipTestTab(SharedState& shared, RadioTestTab* radio_tab, chip_test::TestSuiteParser suite);
  // Waits for a run still going, as the program does at exit.
  ~ChipTestTab() override;

  void handle_harnel_util_prepare();
  void layout_tabChipTest();
  void do_start_chip_test();

  chip_test::ChipTest& cycle() { return *chip_test_; }

  // ChipTestDisplay: safe from any thread.
  void show_status(const std::string& text) override;
  void show_result(chip_test::ResultKey key, const std::string& text) override;
  void show_check(chip_test::VerdictPair pair, chip_test::Verdict box, bool checked) override;
  void enable_pair(chip_test::VerdictPair pair, bool enabled) override;
  void show_button(const std::string& text) override;
  void show_failure(const std::string& text) override;

  // RadioStops: the Radio Test tab's handlers.
  void do_stoptx() override;
  void do_stoprx() override;
  void set_rxtest_chan(int channel) override;

  QLabel* chip_test_status = nullptr;
  HoverButton* btn_start = nullptr;
  std::map<chip_test::ResultKey, QLabel*> result_labels;
  QCheckBox* check_box(chip_test::VerdictPair pair, chip_test::Verdict box) const;

 private:
  int add_case_rows(QGridLayout* grid, const std::string& name, int row);
  int add_memory_rows(QGridLayout* grid, int row);
  int add_power_rows(QGridLayout* grid, int row);
  void add_title(QGridLayout* grid, const char* title, int row);
  QLabel* add_result(QGridLayout* grid, chip_test::ResultKey key, int row, int column_span);

  SharedState& shared_;
  RadioTestTab* radio_tab_;
  std::array<std::array<QCheckBox*, 2>, 3> checks_{};
  std::unique_ptr<chip_test::ChipTest> chip_test_;
};

}  // namespace guitk
