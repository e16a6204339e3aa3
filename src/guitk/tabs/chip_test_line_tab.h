#pragma once
// The "Chip Test" page of a station with several slots: one column per slot (its port, serial
// number, every row's result, a large outcome, its own verdict boxes and Start/Stop), "Start
// all", and the running tally. It only displays and forwards: the station (line::Station) runs
// the slots.
#include <QCheckBox>
#include <QLabel>
#include <QWidget>
#include <array>
#include <map>
#include <memory>
#include <vector>

#include "chip_test/chip_test_display.h"
#include "guitk/widgets/hover_button.h"
#include "line/station.h"
#include "line/verdict_givers.h"
#include "records/pending_sender.h"

namespace guitk {

class SlotColumn;

class ChipTestLineTab : public QWidget {
 public:
  static constexpr const char* TITLE = "Chip Test";

  // The measurement command is taken from the environment (line::ENV_MEASURE); without one the
  // operator's boxes give the verdicts.
  ChipTestLineTab(line::LineSettings settings, const std::vector<std::string>& ports);
  // Releases the slots' verdict waits and waits for their cycles.
  ~ChipTestLineTab() override;

  void layout_tabChipTest();
  void prepare();
  void start_all();
  void start_stop(int slot);
  bool all_idle() const;
  // Called once every slot is idle again after start_all (window tests, screenshots).
  std::function<void()> on_all_idle;

  SlotColumn& column(int slot) { return *columns_.at(size_t(slot - 1)); }
  size_t slot_count() const { return columns_.size(); }
  QLabel* tally_line = nullptr;
  HoverButton* btn_start_all = nullptr;

 private:
  void cycle_finished(const line::CycleRecord& record);
  void show_tally();
  void start_records();
  static constexpr int RECORDS_REFRESH_MS = 2000;

  std::vector<SlotColumn*> columns_;
  line::OperatorVerdicts operator_verdicts_;
  std::unique_ptr<line::InstrumentOrOperator> verdicts_;
  std::optional<std::string> instrument_missing_;  // what keeps the measurement command from starting
  std::unique_ptr<line::Station> station_;
  // Sends the journal to the records database (SONDEL_RECORDS, else results.sqlite).
  std::unique_ptr<records::PendingSender> records_;
  line::LineSettings settings_;
  std::vector<std::string> ports_;
};

// One slot's column; safe to call as a display from the slot's threads.
class SlotColumn : public QWidget, public chip_test::ChipTestDisplay {
 public:
  SlotColumn(QWidget* parent, int slot, const std::string& port, const chip_test::TestSuiteParser& suite);

  void show_status(const std::string& text) override;
  void show_result(chip_test::ResultKey key, const std::string& text) override;
  void show_check(chip_test::VerdictPair pair, chip_test::Verdict box, bool checked) override;
  void enable_pair(chip_test::VerdictPair pair, bool enabled) override;
  void show_button(const std::string& text) override;
  void show_failure(const std::string& text) override { show_status(text); }

  void show_outcome(const std::string& outcome, const std::string& serial);
  void show_running();

  QLabel* port_label = nullptr;
  QLabel* serial_label = nullptr;
  QLabel* outcome_label = nullptr;
  QLabel* status_label = nullptr;
  HoverButton* btn_start = nullptr;
  std::map<chip_test::ResultKey, QLabel*> result_labels;
  QCheckBox* check_box(chip_test::VerdictPair pair, chip_test::Verdict box) const;
  std::function<void(chip_test::VerdictPair, chip_test::Verdict)> on_tick;

 private:
  std::array<std::array<QCheckBox*, 2>, 3> checks_{};
};

}  // namespace guitk
