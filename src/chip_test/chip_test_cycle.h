#pragma once
// One chip test cycle after another on the "Chip Test" page: Start runs the automatic part on
// the run thread, the operator's three verdict pairs drive the current measurements, and Stop
// writes the result file and makes the page ready for the next device. Everything but the run
// thread is called on the page's thread.
#include <array>
#include <atomic>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <thread>

#include "app_cmds/app_shell.h"
#include "chip_test/chip_tc_parser.h"
#include "chip_test/chip_test_display.h"
#include "chip_test/chip_test_runner.h"
#include "chip_test/harnel_util.h"
#include "chip_test/link_watch.h"
#include "chip_test/result_log.h"

namespace chip_test {

class ChipTest {
 public:
  ChipTest(TestSuiteParser suite, std::unique_ptr<ManufacturingUtility> utility, ChipTestDisplay& display,
           RadioStops& radio, ChipTestTimings timings = {},
           std::filesystem::path dir = std::filesystem::current_path());
  // Aborts a run in progress and waits for its end: the utility is ended, the board reset.
  ~ChipTest();
  ChipTest(const ChipTest&) = delete;
  ChipTest& operator=(const ChipTest&) = delete;

  // The utility's preparation call, once after loading; its exit status goes to `out`. Not made
  // (an ERROR line instead) when the utility cannot be started.
  void handle_harnel_util_prepare(const std::string& platform, std::ostream& out);
  // What keeps a cycle from being run or recorded (the utility cannot be started, the serial
  // number file is unusable), or nothing.
  std::optional<std::string> station_problem() const;
  // At load: shows that problem in the status; false when there is one.
  bool show_station_check();
  // A result whose row the page has built reads "Result N/A".
  void mark_row_built(ResultKey key);
  // Every tag read from now on must pass this check to become the device's serial.
  void set_tag_check(TagCheck check) { tag_check_ = std::move(check); }

  // The Start/Stop button. Start needs an open port; during the automatic run it aborts the run.
  // Stop works on a closed port too: a cycle whose port was closed or lost since its Start is a
  // station fault and is discarded, its results recorded nowhere.
  void do_start_chip_test(const std::shared_ptr<app_cmds::AppShell>& engine);
  // Ends the automatic run at once, if one is going: the utility is ended, every wait ends, the
  // board is reset and nothing is recorded for the device. Does not wait for the run's end.
  void abort_run(const std::string& why);
  // The program is told a second time to end: the board reset after an abort is still made, but
  // waited for only briefly once hurried. For good.
  void hurry() { hurry_.request_stop(); }
  // A click on one of the six check boxes, which now shows `ticked`.
  void verdict_clicked(const std::shared_ptr<app_cmds::AppShell>& engine, VerdictPair pair, Verdict box, bool ticked);
  void clear_ct_res_vars();
  // Makes the page ready for the next device without writing a result file: a cycle a station
  // fault ended records nothing as the device's result.
  void discard_cycle();

  // True while the run thread holds the run lock.
  bool running() const { return chip_test_lock_.load(std::memory_order_acquire); }
  void wait_for_run();

  // Read only while no run holds the lock.
  const ChipTestResults& results() const { return state_.results; }
  bool mt_fw_programmed() const { return state_.mt_fw_programmed; }
  bool checked(VerdictPair pair, Verdict box) const { return checks_[index(pair)][index(box)].load(); }
  bool awaiting_stop() const { return awaiting_stop_; }  // the button reads "Stop"
  const TestSuiteParser& suite() const { return suite_; }
  // How the last automatic run ended. Read only while no run holds the lock.
  const RunOutcome& last_run() const { return last_run_; }
  // The results the last automatic run gave, as it left them: an interrupted run resets the
  // page's results, but the tests it ran still belong in the cycle's record.
  const RunState& last_run_state() const { return last_run_state_; }
  // The serial number the last written result file took.
  const SavedLog& last_saved() const { return last_saved_; }
  // What happened to the port of the current cycle since its Start, or nothing while it is the
  // same live link.
  std::optional<std::string> link_lost() const { return cycle_link_.lost(); }

 private:
  template <typename E>
  static int index(E value) { return static_cast<int>(value); }
  void start_run(std::shared_ptr<app_cmds::AppShell> engine);
  // On the run thread: a run that was aborted or met a station fault leaves nothing behind.
  void end_interrupted_run(const RunOutcome& outcome);
  void reset_after_abort();
  void stop_cycle();
  // Ends the cycle without a result file; `status` says why.
  void end_without_log(const std::string& status);
  void set_result(ResultKey key, const std::string& text);
  void set_check(VerdictPair pair, Verdict box, bool checked);
  void after_tx_verdict(app_cmds::AppShell* engine);
  void after_rx_verdict(app_cmds::AppShell* engine);
  void after_retention_verdict(app_cmds::AppShell* engine);
  void put_to_retention(app_cmds::AppShell* engine);
  void move_to_pair(VerdictPair from, VerdictPair to);

  TestSuiteParser suite_;
  std::unique_ptr<ManufacturingUtility> utility_;
  ChipTestDisplay& display_;
  RadioStops& radio_;
  ChipTestTimings timings_;
  ResultLog log_;
  SavedLog last_saved_;
  RunOutcome last_run_;
  RunState state_;
  RunState last_run_state_;
  TagCheck tag_check_;
  std::stop_source hurry_;
  // The engine of the current cycle, kept until the next Start, and its link at the cycle's Start.
  std::shared_ptr<app_cmds::AppShell> cycle_engine_;
  LinkWatch cycle_link_;
  // Also reset by the run thread when a run is interrupted.
  std::array<std::array<std::atomic<bool>, 2>, 3> checks_{};
  std::atomic<bool> awaiting_stop_{false};
  std::atomic<bool> chip_test_lock_{false};
  std::jthread chip_test_thread_;
};

}  // namespace chip_test
