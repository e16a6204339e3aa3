#pragma once
// The station without a window: one cycle on every slot at once, each slot's progress lines,
// then a summary table, and an exit status a line controller can act on.
#include <iosfwd>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "chip_test/chip_test_display.h"
#include "line/slot.h"

namespace line {

inline constexpr int EXIT_ALL_PASSED = 0;
inline constexpr int EXIT_DEVICE_FAILED = 1;  // a device failed (or a cycle was aborted)
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_STATION_FAULT = 3;  // a port, the utility or the instrument; wins over 1

// Scales the chip test's fixed waits (5 s after a failed utility attempt, ...): "0" skips them.
// For trying a line out and for tests; unset or not a number: the waits as they are.
inline constexpr const char* ENV_FIXED_WAIT_SCALE = "SONDEL_FIXED_WAIT_SCALE";
chip_test::ChipTestTimings timings_from_environment(chip_test::ChipTestTimings base = {});

// 3 when a cycle met a station fault or its record could not be written, else 1 when a device
// failed or a cycle was aborted, else 0.
int exit_status(const std::vector<CycleRecord>& records);
void print_summary(const std::vector<CycleRecord>& records, const std::filesystem::path& dir, std::ostream& out);

// A slot's progress as lines "slot N: text" on `out`; lines of different slots never mix.
class ProgressPrinter : public chip_test::ChipTestDisplay {
 public:
  ProgressPrinter(int slot, std::ostream& out, std::mutex& out_mutex) : slot_(slot), out_(out), mutex_(out_mutex) {}
  void show_status(const std::string& text) override;
  void show_result(chip_test::ResultKey key, const std::string& text) override;
  void show_check(chip_test::VerdictPair, chip_test::Verdict, bool) override {}
  void enable_pair(chip_test::VerdictPair, bool) override {}
  void show_button(const std::string&) override {}
  void show_failure(const std::string& text) override { show_status(text); }

 private:
  void line(const std::string& text);
  int slot_;
  std::ostream& out_;
  std::mutex& mutex_;
};

// Runs the station once: each slot prepares and runs one cycle, then the summary. A stop request
// aborts what is in progress, as Stop does; a hurry request cuts that stop's waits short, and
// still every record and the summary are written. The exit status of the records.
int run_line_once(LineSettings settings, const std::vector<std::string>& ports, VerdictGiver& verdicts, std::ostream& out,
                  std::stop_token stop = {}, std::stop_token hurry = {});

}  // namespace line
