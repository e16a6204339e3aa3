/*
 * Runs the automatic part of a cycle on the run thread. prepare_chip_test_cases walks the suite's
 * cases in order and offers each name to every handler; each acts only on its own name, and all
 * but the memory test act only while state_.mt_fw_programmed is true, which handle_memory_test
 * clears and program_test_firmware sets. A stop request, a lost link, or an aborted, hung or
 * unstartable utility is thrown as RunInterrupted and caught at the top to become the returned
 * outcome. Results go into the shared RunState and the display as each step ends.
 */
#include "chip_test/chip_test_runner.h"

#include <algorithm>
#include <chrono>

#include "chip_test/stoppable_wait.h"
#include "co_hci/hci_errors.h"
#include "co_hci/hci_pkt.h"
#include "utility/dbg_print.h"
#include "utility/wait_deadline.h"

namespace chip_test {

namespace {

// Longest slice of a built-in wait, so a lost link is noticed within about this time.
constexpr std::chrono::milliseconds LINK_CHECK_INTERVAL{100};
// Exit statuses the memory and programming steps tell apart; memory items are retried on any
// status but these three.
constexpr int UTIL_OK = 0;
constexpr int UTIL_FATAL = 2;
constexpr int UTIL_COUNTS_AS_PASSED = 3;

struct MemoryItem {
  const char* area;
  const char* pattern;
};
// Tried in this order; an area missing from the suite's enabled list is skipped.
constexpr MemoryItem MEMORY_ITEMS[] = {{AREA_SRAM, "0x55"},  {AREA_SRAM, "0xaa"},  {AREA_RRAM, "0x55"},
                                       {AREA_RRAM, "0xaa"},  {AREA_FLASH, "0x55"}, {AREA_FLASH, "0xaa"}};

ResultKey area_result(const std::string& area) {
  if (area == AREA_SRAM) return ResultKey::SRAM;
  // Any area other than sram or rram maps to FLASH.
  return area == AREA_RRAM ? ResultKey::RRAM : ResultKey::FLASH;
}

const char* python_bool(bool value) { return value ? "True" : "False"; }

constexpr int TX_PACKET_TYPE = 0;  // PRBS9
constexpr int TX_PHY = 0;          // LE 1M
constexpr int TX_LENGTH = 31;

// Unwinds the run from wherever it was when it was aborted or found the station at fault.
struct RunInterrupted {
  RunOutcome outcome;
};

}  // namespace

ChipTestRunner::ChipTestRunner(const TestSuiteParser& suite, ManufacturingUtility& utility, ChipTestDisplay& display,
                               const ChipTestTimings& timings, RunState& state, std::stop_token stop)
    : suite_(suite), utility_(utility), display_(display), timings_(timings), state_(state), stop_(std::move(stop)) {}

RunOutcome ChipTestRunner::prepare_chip_test_cases(app_cmds::AppShell& engine) {
  // This run's own link snapshot, separate from the cycle's.
  link_ = LinkWatch(&engine);
  try {
    engine.reset_hci_buffers();
    for (const TestCase& test_case : suite_.get_test_cases()) {
      handle_memory_test(test_case.name);
      handle_get_ate_tag(test_case.name, engine);
      handle_gpio_test(test_case.name, engine);
      handle_mcu_test(test_case.name, engine);
      handle_power_test(test_case.name, engine);
      // Checked after every case, so a stop between cases is noticed even when no handler acted.
      end_if_interrupted();
    }
  } catch (const RunInterrupted& interrupted) {
    return interrupted.outcome;
  }
  // A run that went through every case returns a default outcome.
  return {};
}

void ChipTestRunner::end_if_interrupted() const {
  // A stop request is checked first, so it wins when the link is also lost.
  if (stop_.stop_requested()) throw RunInterrupted{{RunEnd::ABORTED, {}}};
  if (auto lost = link_.lost()) throw RunInterrupted{{RunEnd::STATION_FAULT, *lost}};
}

int ChipTestRunner::run_utility(const std::vector<std::string>& args) {
  // Checked first, so no utility is started once the run is interrupted.
  end_if_interrupted();
  const UtilityOutcome outcome = utility_.run(args, stop_);
  switch (outcome.end) {
    case UtilityEnd::EXITED:
      return outcome.exit_code;
    case UtilityEnd::FAILED:
      return UTILITY_FAILED;
    case UtilityEnd::ABORTED:
      throw RunInterrupted{{RunEnd::ABORTED, {}}};
    case UtilityEnd::NOT_STARTED:
    case UtilityEnd::TIMED_OUT:  // a hung programmer or board says nothing about the device
    case UtilityEnd::GUARD_LOST:
      throw RunInterrupted{{RunEnd::STATION_FAULT, outcome.error}};
  }
  // Reached only for an end value outside the enum.
  return UTILITY_FAILED;
}

void ChipTestRunner::set_status(const std::string& text) { display_.show_status(text); }

void ChipTestRunner::set_result(ResultKey key, const std::string& text) {
  state_.results[key] = text;
  display_.show_result(key, text);
}

void ChipTestRunner::wait(double seconds) {
  end_if_interrupted();
  // A zero or negative wait still checks for an interrupt, but does not wait.
  if (seconds <= 0) return;
  // When a wait function is set, it does the whole wait, checked only before and after it.
  if (timings_.wait) {
    timings_.wait(seconds);
  } else {
    // In slices, so a port closed during a long delay ends the run soon, not after the delay.
    for (const auto end = deadline_after(seconds); std::chrono::steady_clock::now() < end; end_if_interrupted())
      wait_unless_stopped(std::min<std::chrono::duration<double>>(end - std::chrono::steady_clock::now(), LINK_CHECK_INTERVAL),
                          stop_);
  }
  end_if_interrupted();
}

void ChipTestRunner::trace_call(const std::vector<std::string>& args) {
  dbg_print(DbgLevel::TRACE, "run " + utility_.describe(args));
}

void ChipTestRunner::start_case(const std::string& name) {
  set_status("start: " + name);
  dbg_print(DbgLevel::TRACE, "start: " + name);
}

int ChipTestRunner::run_with_retries(const std::vector<std::string>& args, int attempts, const std::string& what,
                                     const std::function<bool(int)>& accepted, const std::function<void()>& before_each) {
  int status = UTILITY_FAILED;
  // Returns the last status. A failed attempt, the last one too, is followed by retry_wait_s:
  // three failed attempts make three runs and three waits.
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (before_each) before_each();
    status = run_utility(args);
    if (accepted(status)) break;
    dbg_print(DbgLevel::WARN, "Retry " + std::to_string(attempt) + " for " + what);
    wait(timings_.retry_wait_s);
  }
  return status;
}

bool ChipTestRunner::test_memory_item(const std::string& area, const std::string& pattern) {
  const std::vector<std::string> args{"test", suite_.board(), area, pattern};
  const int status = run_with_retries(
      args, MEMORY_ATTEMPTS, area + " " + pattern,
      [](int s) { return s == UTIL_OK || s == UTIL_FATAL || s == UTIL_COUNTS_AS_PASSED; },
      [&] {
        set_status("start " + area + " test (" + pattern + ")");
        dbg_print(DbgLevel::TRACE, area + " " + pattern + " testing");
        trace_call(args);
      });
  const bool passed = status == UTIL_OK || status == UTIL_COUNTS_AS_PASSED;
  const ResultKey key = area_result(area);
  // Appends to the row cleared at the test's start, e.g. "" then " Pass:0x55" then " Pass:0x55
  // Fail:0xaa".
  set_result(key, state_.results[key] + " " + (passed ? "Pass:" : "Fail:") + pattern);
  // False only for the fatal status, which ends the whole memory test.
  return status != UTIL_FATAL;
}

void ChipTestRunner::handle_memory_test(const std::string& name) {
  if (name != CASE_MEMORY_TEST) return;
  // Emptied so each item can append its verdict.
  for (ResultKey key : {ResultKey::SRAM, ResultKey::RRAM, ResultKey::FLASH}) set_result(key, "");
  state_.mt_fw_programmed = false;
  const auto& enabled = suite_.get_enable_mt_cases();
  for (const MemoryItem& item : MEMORY_ITEMS) {
    // The area must be listed in the enabled cases exactly as named.
    if (std::find(enabled.begin(), enabled.end(), item.area) == enabled.end()) continue;
    if (!test_memory_item(item.area, item.pattern)) {
      const std::string fatal = "Fatal error during memory test, please check the board.";
      dbg_print(DbgLevel::ERROR, fatal);
      set_status(fatal);
      // The firmware is then not programmed, so every later case is skipped.
      return;
    }
    wait(timings_.item_wait_s);
  }
  // Reached even when no area is enabled.
  program_test_firmware();
  wait(timings_.memory_end_wait_s);
}

void ChipTestRunner::program_test_firmware() {
  const std::vector<std::string> args{"fwtest", suite_.board()};
  trace_call(args);
  set_status("Start to program HCI_vendor");
  const int status =
      run_with_retries(args, PROGRAMMING_ATTEMPTS, "programming", [](int s) { return s == UTIL_OK; }, nullptr);
  if (status != UTIL_OK) {
    set_status("Failed to program HCI_vendor");
    const std::string failed = "Failed to program HCI_vendor, please check the board.";
    dbg_print(DbgLevel::ERROR, failed);
    set_status(failed);
    return;
  }
  // The flag is set only when the reset after programming exits OK; its failure leaves the later
  // cases skipped.
  if (run_utility({"reset", suite_.board()}) == UTIL_OK) {
    set_status("Programmed HCI_vendor");
    state_.mt_fw_programmed = true;
  }
}

std::optional<std::string> ChipTestRunner::read_ate_tag(app_cmds::AppShell& engine) {
  std::string why;
  HciGetAteTag read;
  try {
    engine.execute_hci_task(read);
  } catch (const std::exception& error) {  // refused, unanswered, or the port failed
    why = error.what();
  }
  // Checked after a failed read, so a port closed during it becomes a station fault, not an
  // untagged chip.
  end_if_interrupted();
  // All zeros is a chip that was never tagged; as a serial it would be every such chip's.
  if (why.empty() && (!read.ts_serial || read.ts_serial->find_first_not_of('0') == std::string::npos))
    why = "the chip holds no tag";
  if (!why.empty()) why = "ATE tag not read: " + why;
  else if (tag_check_) why = tag_check_(*read.ts_serial).value_or("");
  if (why.empty()) return read.ts_serial;
  dbg_print(DbgLevel::ERROR, why);
  // Stored as the reason, so the serial row is not the device's own answer.
  state_.results.reasons[static_cast<int>(ResultKey::TS_SERIAL)] = why;
  set_status(why);
  return std::nullopt;
}

void ChipTestRunner::handle_get_ate_tag(const std::string& name, app_cmds::AppShell& engine) {
  if (name != CASE_GET_ATE_TAG || !state_.mt_fw_programmed) return;
  start_case(name);
  // Without a tag the serial number comes from the serial number file, so two such devices
  // never share a result file.
  if (auto tag = read_ate_tag(engine)) set_result(ResultKey::TS_SERIAL, *tag);
}

void ChipTestRunner::handle_gpio_test(const std::string& name, app_cmds::AppShell& engine) {
  if (name != CASE_IO_TEST || !state_.mt_fw_programmed) return;
  start_case(name);
  const bool passed = engine.do_gpio_self_test(suite_.get_pin_list());
  // Checked after each blocking call, before its result is recorded.
  end_if_interrupted();
  set_result(ResultKey::GPIO, passed ? "Pass" : "Fail");
  if (!suite_.get_reset_after_gpio()) return;
  const std::vector<std::string> args{"reset", suite_.board()};
  trace_call(args);
  // The reset's status is ignored, but an aborted or hung reset still ends the run.
  run_utility(args);
  if (suite_.get_delay_after_reset() != 0)
    wait(static_cast<double>(suite_.get_delay_after_reset()) * timings_.delay_unit_s);
}

void ChipTestRunner::handle_mcu_test(const std::string& name, app_cmds::AppShell& engine) {
  if (name != CASE_MCU_TEST || !state_.mt_fw_programmed) return;
  start_case(name);
  const int score = engine.do_get_mcu_score(suite_.get_mcu_clock_mhz(), suite_.get_mcu_iterations());
  end_if_interrupted();
  // Both bounds are inclusive: with the defaults 2880 and 3520, a score of 3520 passes and 3521
  // fails.
  const bool passed = suite_.get_mcu_score_lower() <= score && score <= suite_.get_mcu_score_upper();
  set_result(ResultKey::MCU, std::string(passed ? "Pass: " : "Fail: ") + std::to_string(score));
  wait(timings_.mcu_wait_s);
}

void ChipTestRunner::handle_power_test(const std::string& name, app_cmds::AppShell& engine) {
  if (name != CASE_POWER_TEST || !state_.mt_fw_programmed) return;
  start_case(name);
  const std::string ch = std::to_string(suite_.get_tx_channel()), pwr = std::to_string(suite_.get_tx_pwr_idx());
  dbg_print(DbgLevel::TRACE, "doing Tx");
  dbg_print(DbgLevel::TRACE,
            "start tx ch=" + ch + ", pwr_idx=" + pwr + ", infinite=" + python_bool(suite_.get_tx_infinite()));
  // With the defaults this gives "--chan 19 --type 0 --rate 0 --pwr 10 --len 31 --infinite".
  std::string arg = "--chan " + ch + " --type " + std::to_string(TX_PACKET_TYPE) + " --rate " + std::to_string(TX_PHY) +
                    " --pwr " + pwr + " --len " + std::to_string(TX_LENGTH);
  if (suite_.get_tx_infinite()) arg += " --infinite";
  const bool started = engine.do_txtest(arg);
  end_if_interrupted();
  if (started) set_status("doing Tx, please check power measurement");
  else state_.results.reasons[static_cast<int>(ResultKey::TX_ACTIVE)] = TX_NOT_STARTED;
  // Enabled even when TX did not start, so the operator can still give a verdict and move on.
  display_.enable_pair(VerdictPair::TX_ACTIVE, true);
}

}  // namespace chip_test
