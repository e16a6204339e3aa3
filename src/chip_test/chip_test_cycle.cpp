/*
 * Drives one device's chip test cycle from the page's thread. Start checks the utility and the
 * port, then start_run launches the automatic runner on a jthread that holds chip_test_lock_ until
 * it ends. An interrupted run resets the board (on abort only) and clears the page without a
 * result file. A completed run leaves the page waiting for the operator's verdict clicks, which
 * step TX, then RX, then retention through a table of member pointers. Stop saves the results
 * through the log and clears them, unless the link was lost since Start, which discards the cycle
 * instead.
 */
#include "chip_test/chip_test_cycle.h"

#include <algorithm>
#include <cctype>
#include <ostream>

#include "chip_test/stoppable_wait.h"
#include "utility/dbg_print.h"

namespace chip_test {

namespace {

constexpr int POWER_SAVE_RETENTION = 3;  // RETENTION_DROP_MODE
constexpr int RX_PHY = 0;                // LE 1M
constexpr std::chrono::milliseconds HURRY_POLL{50};
const std::string STATION_FAULT_PREFIX = "cannot start the chip test: ";

// Indexes by the enum's position, so the three entries must stay in VerdictPair's order: TX_ACTIVE
// (0) gives ResultKey::TX_ACTIVE.
ResultKey verdict_result(VerdictPair pair) {
  constexpr ResultKey KEYS[] = {ResultKey::TX_ACTIVE, ResultKey::RX_ACTIVE, ResultKey::RETENTION};
  return KEYS[static_cast<int>(pair)];
}

// Each char is taken as unsigned char, which keeps std::tolower defined for bytes above 127.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

ChipTest::ChipTest(TestSuiteParser suite, std::unique_ptr<ManufacturingUtility> utility, ChipTestDisplay& display,
                   RadioStops& radio, ChipTestTimings timings, std::filesystem::path dir)
    : suite_(std::move(suite)),
      utility_(std::move(utility)),
      display_(display),
      radio_(radio),
      timings_(std::move(timings)),
      log_(std::move(dir)) {
  log_.remove_stray_temporaries();
}

ChipTest::~ChipTest() {
  // abort_run does nothing when no run holds the lock, and wait_for_run still joins a thread whose
  // run has already ended.
  abort_run("the chip test closes");
  wait_for_run();
}

void ChipTest::wait_for_run() {
  if (chip_test_thread_.joinable()) chip_test_thread_.join();
}

void ChipTest::abort_run(const std::string& why) {
  // Only the lock is consulted: a thread that has finished but is not yet joined is not asked to
  // stop again.
  if (!running()) return;
  dbg_print(DbgLevel::WARN, "aborting the chip test run: " + why);
  display_.show_status("aborting the chip test run");
  chip_test_thread_.request_stop();
}

void ChipTest::handle_harnel_util_prepare(const std::string& platform, std::ostream& out) {
  // Without a board name there is nothing to prepare, and nothing is printed.
  if (suite_.board().empty()) return;
  if (auto missing = utility_->missing()) {
    dbg_print(DbgLevel::ERROR, "harnel_util prepare not run: " + *missing + "; " + ENV_HARNEL_UTIL +
                                   " sets the command that starts it");
    return;
  }
  // Any end other than a normal exit (failed, timed out, aborted) is printed as -1.
  const UtilityOutcome outcome = utility_->run({"prepare", lower(platform), suite_.board()});
  out << "harnel_util prepare exit status: " << (outcome.end == UtilityEnd::EXITED ? outcome.exit_code : -1)
      << std::endl;
}

std::optional<std::string> ChipTest::station_problem() const {
  if (auto missing = utility_->missing()) return missing;
  return log_.serial_problem();
}

bool ChipTest::show_station_check() {
  const std::optional<std::string> problem = station_problem();
  if (problem) display_.show_status(STATION_FAULT_PREFIX + *problem);
  // The utility's absence is named by its preparation call; the serial number file only here.
  if (problem && !utility_->missing()) dbg_print(DbgLevel::ERROR, STATION_FAULT_PREFIX + *problem);
  return !problem;
}

void ChipTest::mark_row_built(ResultKey key) { set_result(key, STR_RES_NA); }

void ChipTest::set_result(ResultKey key, const std::string& text) {
  state_.results[key] = text;
  display_.show_result(key, text);
}

void ChipTest::set_check(VerdictPair pair, Verdict box, bool checked) {
  checks_[index(pair)][index(box)] = checked;
  display_.show_check(pair, box, checked);
}

void ChipTest::do_start_chip_test(const std::shared_ptr<app_cmds::AppShell>& engine) {
  // The button has three meanings: abort while the run goes, Stop (save or discard) while
  // awaiting_stop_ holds, otherwise Start.
  if (running()) {
    dbg_print(DbgLevel::WARN, "chip test auto flow (memory | ATE | MCU | IO) still running");
    abort_run("Stop pressed");
    return;
  }
  if (awaiting_stop_) {
    if (auto lost = link_lost()) {
      dbg_print(DbgLevel::WARN, "station fault: " + *lost);
      // Results measured over a port that closed or changed since Start are not kept as the
      // device's.
      end_without_log("station fault: " + *lost + "; nothing recorded for this device");
    } else {
      stop_cycle();
    }
    return;
  }
  // A missing or closed port makes Start do nothing at all, with no status shown.
  if (!engine || !engine->if_is_open()) return;
  // A station fault must not be recorded as a failed device: refuse before anything runs. (An
  // unusable serial number file was named at load; a device with a tag needs none.)
  if (auto missing = utility_->missing()) {
    dbg_print(DbgLevel::ERROR, STATION_FAULT_PREFIX + *missing + "; " + ENV_HARNEL_UTIL +
                                   " sets the command that starts harnel_util");
    display_.show_status(STATION_FAULT_PREFIX + *missing);
    return;
  }
  display_.show_status("start chip test");
  // Set before the run starts, so once the run completes the next click reaches stop_cycle rather
  // than starting again.
  awaiting_stop_ = true;
  display_.show_button("Stop");
  start_run(engine);
}

void ChipTest::start_run(std::shared_ptr<app_cmds::AppShell> engine) {
  // running() was false, so any earlier thread has finished and this join only collects its exit.
  if (chip_test_thread_.joinable()) chip_test_thread_.join();  // the last run has ended: only its exit is left
  cycle_engine_ = engine;
  // The link as it is at Start; link_lost compares later states against this snapshot.
  cycle_link_ = LinkWatch(cycle_engine_.get());
  // Set before the thread exists, so running() is already true when start_run returns, before the
  // thread is scheduled.
  chip_test_lock_.store(true, std::memory_order_release);
  chip_test_thread_ = std::jthread([this, engine = std::move(engine), context = dbg::ThreadContext::current()](std::stop_token stop) {
    const dbg::ThreadContext named(context);
    // Cleared first, so an exception below leaves a default outcome rather than the previous
    // run's.
    last_run_ = {};
    try {
      // The runner writes straight into state_, so results reach the page as each step ends.
      ChipTestRunner runner(suite_, *utility_, display_, timings_, state_, stop);
      runner.set_tag_check(tag_check_);
      const RunOutcome outcome = runner.prepare_chip_test_cases(*engine);
      last_run_ = outcome;
      last_run_state_ = state_;
      if (outcome.end != RunEnd::COMPLETED) end_interrupted_run(outcome);
    } catch (const std::exception& error) {
      // Any other exception ends the run here without clearing the page; awaiting_stop_ stays
      // true, so the next click goes to Stop.
      dbg_print(DbgLevel::ERROR, std::string("chip test run ended: ") + error.what());
    }
    // Released last with release order, pairing with running()'s acquire load, so results and
    // last_run_ are complete once running() reads false.
    chip_test_lock_.store(false, std::memory_order_release);
  });
}

void ChipTest::end_interrupted_run(const RunOutcome& outcome) {
  std::string status;
  if (outcome.end == RunEnd::ABORTED) {
    // Only an abort resets the board; a station fault leaves it as it is.
    reset_after_abort();
    status = "chip test aborted, nothing recorded for this device";
  } else {
    status = "station fault: " + outcome.fault + "; nothing recorded for this device";
  }
  dbg_print(DbgLevel::WARN, status);
  end_without_log(status);
}

void ChipTest::reset_after_abort() {
  // The board may be left mid-test or transmitting: reset it, with no stop and a short limit.
  const std::vector<std::string> reset{"reset", suite_.board()};
  dbg_print(DbgLevel::TRACE, "run " + utility_->describe(reset));
  // Hurried, the reset is still made, and given a little time to act before it is ended.
  std::stop_source cut;
  // Polls hurry_ every 50 ms; once hurried it allows hurried_reset_timeout_s more, then cuts the
  // reset. When the reset ends first, the jthread's destructor stops `done` and the loop returns.
  std::jthread cutter([&](std::stop_token done) {
    while (!hurry_.stop_requested())
      if (!wait_unless_stopped(HURRY_POLL, done)) return;
    if (wait_unless_stopped(std::chrono::duration<double>(timings_.hurried_reset_timeout_s), done)) cut.request_stop();
  });
  // Also bounded by abort_reset_timeout_s; e.g. hurried 1 s into the reset with a 2 s hurried
  // limit, the reset is cut about 3 s after it began unless that bound comes sooner.
  utility_->run(reset, cut.get_token(), timings_.abort_reset_timeout_s);
}

void ChipTest::end_without_log(const std::string& status) {
  clear_ct_res_vars();
  awaiting_stop_ = false;
  display_.show_button("Start");
  display_.show_status(status);
}

void ChipTest::stop_cycle() {
  // The save comes first: on failure nothing is cleared and awaiting_stop_ stays true.
  if (auto error = log_.save_chip_test_log(state_.results, &last_saved_)) {
    display_.show_failure(*error);
    return;  // results, status and the Stop button stay for another try
  }
  display_.show_status("stop test, check result and swap DUT to start another cycle");
  awaiting_stop_ = false;
  display_.show_button("Start");
  clear_ct_res_vars();
}

void ChipTest::discard_cycle() {
  // Refused during a run, since the run thread is still writing the results.
  if (running()) return;
  awaiting_stop_ = false;
  display_.show_button("Start");
  clear_ct_res_vars();
}

void ChipTest::clear_ct_res_vars() {
  // Reasons go first, then all nine rows read "Result N/A" and all six boxes are unticked on the
  // page.
  state_.results.reasons = {};
  for (int key = 0; key < RESULT_COUNT; ++key) set_result(static_cast<ResultKey>(key), STR_RES_NA);
  for (VerdictPair pair : VERDICT_PAIRS)
    for (Verdict box : {Verdict::PASS, Verdict::FAIL}) set_check(pair, box, false);
}

void ChipTest::verdict_clicked(const std::shared_ptr<app_cmds::AppShell>& engine, VerdictPair pair, Verdict box,
                               bool ticked) {
  // Stored even while running, so checks_ matches what the box shows.
  checks_[index(pair)][index(box)] = ticked;  // the box keeps what the click gave it
  if (running()) {
    dbg_print(DbgLevel::WARN, "auto flow still running");
    return;
  }
  // Unticking clears the row; the other box of the pair is left as it is.
  if (!ticked) {
    set_result(verdict_result(pair), STR_RES_NA);
    return;
  }
  // Ticking one box unticks its partner, so at most one box of a pair is ticked.
  set_check(pair, box == Verdict::PASS ? Verdict::FAIL : Verdict::PASS, false);
  // A non-empty reason means the test behind this pair never started.
  const std::string& not_started = state_.results.reasons[index(verdict_result(pair))];
  if (!not_started.empty() && box == Verdict::PASS)
    dbg_print(DbgLevel::WARN, std::string(result_log_key(verdict_result(pair))) + " taken as Fail: " + not_started);
  // A current measured while the chip ran no test says nothing about that test.
  set_result(verdict_result(pair), box == Verdict::PASS && not_started.empty() ? "Pass" : "Fail");
  using Step = void (ChipTest::*)(app_cmds::AppShell*);
  // Indexed by VerdictPair's order: TX, RX, retention.
  constexpr Step NEXT_STEP[] = {&ChipTest::after_tx_verdict, &ChipTest::after_rx_verdict,
                                &ChipTest::after_retention_verdict};
  (this->*NEXT_STEP[index(pair)])(engine.get());
}

void ChipTest::move_to_pair(VerdictPair from, VerdictPair to) {
  display_.enable_pair(from, false);
  display_.enable_pair(to, true);
}

void ChipTest::after_tx_verdict(app_cmds::AppShell* engine) {
  radio_.do_stoptx();
  // The Radio Test tab is told the channel too, so its record of the last receive channel matches
  // this test.
  const std::string ch = std::to_string(suite_.get_rx_channel());
  radio_.set_rxtest_chan(static_cast<int>(suite_.get_rx_channel()));
  dbg_print(DbgLevel::TRACE, "doing Rx");
  dbg_print(DbgLevel::TRACE, "start rx ch=" + ch);
  const bool started = engine && engine->do_rxtest("--chan " + ch + " --rate " + std::to_string(RX_PHY));
  // Recorded so that a later Pass on the RX pair is taken as Fail.
  if (!started) state_.results.reasons[index(ResultKey::RX_ACTIVE)] = RX_NOT_STARTED;
  display_.show_status(started ? "doing Rx, please check power measurement" : "Rx test did not start");
  move_to_pair(VerdictPair::TX_ACTIVE, VerdictPair::RX_ACTIVE);
}

void ChipTest::after_rx_verdict(app_cmds::AppShell* engine) {
  radio_.do_stoprx();
  put_to_retention(engine);
  display_.show_status(
      "entering retention, please check power measurement                     and click stop to end this test cycle");
  move_to_pair(VerdictPair::RX_ACTIVE, VerdictPair::RETENTION);
}

void ChipTest::after_retention_verdict(app_cmds::AppShell*) {
  // All three pairs are disabled; only Stop is left to end the cycle.
  display_.show_status("click stop to gen test result log");
  for (VerdictPair pair : VERDICT_PAIRS) display_.enable_pair(pair, false);
}

void ChipTest::put_to_retention(app_cmds::AppShell* engine) {
  dbg_print(DbgLevel::WARN, "put to retention mode");
  // Without a port the retention request is only logged.
  if (!engine) return;
  // A port error here would otherwise escape the check box's handler.
  try {
    engine->do_set_power_save_mode(POWER_SAVE_RETENTION);
  } catch (const std::exception& error) {
    dbg_print(DbgLevel::ERROR, error.what());
  }
}

}  // namespace chip_test
