#pragma once
// One slot of a production line: a device on its own port, with its own engine, chip test cycle,
// run thread, results and verdicts. The suite is shared; nothing a slot does reaches another.
#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "app_cmds/app_shell.h"
#include "chip_test/chip_test_cycle.h"
#include "line/cycle_record.h"
#include "line/tag_claims.h"

namespace line {

inline constexpr int MAX_SLOTS = 16;
inline constexpr const char* DEFAULT_LINE_BAUD = "460800";

// Where a slot's three power verdicts come from: an instrument, a terminal, an operator's click.
struct VerdictAnswer {
  enum class Kind { PASS, FAIL, FAULT, STOP } kind = Kind::STOP;
  VerdictSource source;
  std::string problem;  // FAULT: the station fault
};

class VerdictGiver {
 public:
  virtual ~VerdictGiver() = default;
  // Called on the slot's cycle thread; may block until the verdict is known.
  virtual VerdictAnswer verdict(int slot, const std::string& port, chip_test::VerdictPair pair) = 0;
};

// What every slot of a station shares.
struct LineSettings {
  LineSettings(chip_test::TestSuiteParser suite_file, SuiteIdentity identity)
      : suite(std::move(suite_file)), suite_identity(std::move(identity)) {}

  chip_test::TestSuiteParser suite;
  SuiteIdentity suite_identity;
  chip_test::HarnelCommand utility = chip_test::HarnelCommand::platform_default();
  chip_test::ChipTestTimings chip_test;
  TransportTimings transport;
  app_cmds::EngineTimings engine;
  std::filesystem::path dir = std::filesystem::current_path();
  std::string baud = DEFAULT_LINE_BAUD;
};

// The results whose rows a suite's page shows: they read "Result N/A" from the start.
std::vector<chip_test::ResultKey> shown_results(const chip_test::TestSuiteParser& suite);

class Slot : private chip_test::ChipTestDisplay, private chip_test::RadioStops {
 public:
  // `display` shows this slot's progress; it is called from the slot's threads. `tags` are the
  // tags the station's slots have read.
  Slot(int number, std::string port, const LineSettings& settings, chip_test::ChipTestDisplay& display, TagClaims& tags);
  ~Slot() override;

  int number() const { return number_; }
  const std::string& port() const { return port_; }

  // Ends the automatic run at once (the utility ended, the board reset, nothing recorded as the
  // device's result); the cycle ends ABORTED.
  void abort();
  // Ends this slot's work for good (a signal): the run is aborted as by abort(), a cycle in its
  // verdicts ends with the radio stopped, and every later cycle ends at once; each ABORTED.
  void shut_down();
  // After shut_down: what is still being stopped is waited for only briefly.
  void hurry() { cycle_->hurry(); }
  // True while the slot's automatic run holds its run lock.
  bool running() const { return cycle_->running(); }
  // The result texts of the last finished cycle as they stood before its Stop reset them.
  chip_test::ChipTestResults last_results() const;
  // A station's message about this slot, shown as its status.
  void report_status(const std::string& text) { display_.show_status(text); }
  // The utility's preparation call for this slot; its exit status goes to `out`.
  void prepare(std::ostream& out);
  // One whole cycle on the calling thread: the port, the automatic run, the three verdicts, the
  // result file. The record is not written here.
  CycleRecord run_cycle(VerdictGiver& verdicts);

 private:
  // ChipTestDisplay: passed on, with what the slot needs to know kept.
  void show_status(const std::string& text) override;
  void show_result(chip_test::ResultKey key, const std::string& text) override;
  void show_check(chip_test::VerdictPair pair, chip_test::Verdict box, bool checked) override;
  void enable_pair(chip_test::VerdictPair pair, bool enabled) override;
  void show_button(const std::string& text) override;
  void show_failure(const std::string& text) override;
  // RadioStops: this slot's own engine.
  void do_stoptx() override;
  void do_stoprx() override;
  void set_rxtest_chan(int) override {}

  std::optional<std::string> open_engine();
  // Ends the cycle without a result file: nothing half-done is recorded as a result. The record
  // keeps the tests `given` holds results for (the page's, or what an interrupted run left).
  void end_without_result(CycleRecord& record, Outcome outcome, const std::string& problem,
                          const chip_test::RunState& given);
  void end_without_result(CycleRecord& record, Outcome outcome, const std::string& problem) {
    end_without_result(record, outcome, problem, page_state());
  }
  // The results as the page holds them: a run that completed, or none yet.
  chip_test::RunState page_state() const { return {cycle_->results(), cycle_->mt_fw_programmed()}; }
  // What the cycle has given so far, with the verdicts' sources; kept as the last results.
  CycleFacts facts_so_far(const chip_test::RunState& given);
  void fill_from_suite(CycleRecord& record) const;

  const int number_;
  const std::string port_;
  const LineSettings& settings_;
  chip_test::ChipTestDisplay& display_;
  TagClaims& tags_;
  std::shared_ptr<app_cmds::AppShell> engine_;
  std::unique_ptr<chip_test::ChipTest> cycle_;
  std::array<std::atomic<bool>, 3> pair_enabled_{};
  VerdictSources sources_;  // of the cycle's verdicts so far; the cycle's thread only
  std::string last_failure_;  // why the last Stop wrote no result file; the cycle's thread only
  std::atomic<bool> shut_down_{false};
  std::mutex start_mutex_;
  mutable std::mutex last_results_mutex_;
  chip_test::ChipTestResults last_results_;
};

}  // namespace line
