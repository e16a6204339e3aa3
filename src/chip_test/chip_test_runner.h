#pragma once
// The automatic part of a chip test cycle: the memory test and firmware programming through the
// manufacturing utility, the ATE tag, the GPIO self test, the MCU score and the start of the
// transmit current test. Runs on the run thread; reports through the display.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app_cmds/app_shell.h"
#include "chip_test/chip_tc_parser.h"
#include "chip_test/chip_test_display.h"
#include "chip_test/harnel_util.h"
#include "chip_test/link_watch.h"

namespace chip_test {

// Every fixed wait of a cycle, injectable so tests and benchmarks can shrink or record them.
struct ChipTestTimings {
  double retry_wait_s = 5.0;        // after each failed utility attempt
  double item_wait_s = 2.0;         // after each memory item
  double memory_end_wait_s = 5.0;   // at the end of the memory test
  double mcu_wait_s = 2.0;          // after the MCU test
  double delay_unit_s = 1.0;        // one unit of the suite's delay after the IO test's reset
  double abort_reset_timeout_s = 10.0;  // the board reset after an abort: the operator waits for it
  double hurried_reset_timeout_s = 2.0;  // that reset once the program is told twice to end
  // How a wait is spent; empty: the calling thread sleeps until the wait ends or the run is
  // aborted.
  std::function<void(double seconds)> wait;
};

inline constexpr int MEMORY_ATTEMPTS = 3;
inline constexpr int PROGRAMMING_ATTEMPTS = 3;
// The status a crashed call counts as: one no step takes for success.
inline constexpr int UTILITY_FAILED = -1;
// The reasons a current verdict is Fail whatever the meter said: the chip never ran the test.
inline constexpr const char* TX_NOT_STARTED = "the TX test did not start";
inline constexpr const char* RX_NOT_STARTED = "the RX test did not start";

// How an automatic run ended. Only COMPLETED says anything about the device; after the other two
// the cycle is over, its results are reset, no result file is written and no serial number is
// used.
enum class RunEnd {
  COMPLETED,      // every case ran; the results (and their reasons) are the device's
  ABORTED,        // a stop request (Stop, the window or the program closing) ended it
  STATION_FAULT,  // the station failed, not the device: the utility could not be started at some
                  // step (also once removed mid-run), a utility call passed its time-out or lost
                  // its guard, or the port was closed or lost during the run
};
struct RunOutcome {
  RunEnd end = RunEnd::COMPLETED;
  std::string fault;  // STATION_FAULT: what is wrong with the station, one line
};

// Whether a tag read from the chip may name this device: nothing when it may, else why not (a
// production line's other slot has a device with that tag).
using TagCheck = std::function<std::optional<std::string>(const std::string& tag)>;

// What the runner carries from one run to the next and hands back to the cycle.
struct RunState {
  ChipTestResults results;
  bool mt_fw_programmed = false;
};

class ChipTestRunner {
 public:
  ChipTestRunner(const TestSuiteParser& suite, ManufacturingUtility& utility, ChipTestDisplay& display,
                 const ChipTestTimings& timings, RunState& state, std::stop_token stop = {});
  void set_tag_check(TagCheck check) { tag_check_ = std::move(check); }

  // The body of the run thread: every case of the suite in order, through the five procedures,
  // until a stop request or a station fault ends the run.
  RunOutcome prepare_chip_test_cases(app_cmds::AppShell& engine);

  void handle_memory_test(const std::string& name);
  void handle_get_ate_tag(const std::string& name, app_cmds::AppShell& engine);
  void handle_gpio_test(const std::string& name, app_cmds::AppShell& engine);
  void handle_mcu_test(const std::string& name, app_cmds::AppShell& engine);
  void handle_power_test(const std::string& name, app_cmds::AppShell& engine);

 private:
  // The exit status of one call, UTILITY_FAILED for a crash; an abort ends the run, and so does a
  // station fault: a utility that cannot be started or a call past its time-out.
  int run_utility(const std::vector<std::string>& args);
  // Ends the run on a stop request, or as a station fault once the port is closed or lost.
  void end_if_interrupted() const;
  // The tag, or nothing with the reason in the results: a refused or unanswered read carries
  // bytes that are no tag.
  std::optional<std::string> read_ate_tag(app_cmds::AppShell& engine);
  // Up to `attempts` runs until one gives an accepted status; the last status.
  int run_with_retries(const std::vector<std::string>& args, int attempts, const std::string& what,
                       const std::function<bool(int)>& accepted, const std::function<void()>& before_each);
  bool test_memory_item(const std::string& area, const std::string& pattern);  // false on the fatal status
  void program_test_firmware();
  void start_case(const std::string& name);
  void trace_call(const std::vector<std::string>& args);
  void set_status(const std::string& text);
  void set_result(ResultKey key, const std::string& text);
  void wait(double seconds);

  const TestSuiteParser& suite_;
  ManufacturingUtility& utility_;
  ChipTestDisplay& display_;
  const ChipTestTimings& timings_;
  RunState& state_;
  std::stop_token stop_;
  LinkWatch link_;
  TagCheck tag_check_;
};

}  // namespace chip_test
