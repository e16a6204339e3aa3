#pragma once
// The measurement command: an instrument (or a script around one) that gives the three power
// verdicts. Called as `tx_current BOARD`, `rx_current BOARD`, `retention BOARD` with the slot's
// environment; exit status 0 is Pass, 1 is Fail, and the first line of its output, when it is a
// number with an optional unit, is the measured value. Any other status, a start failure or a
// time-out is a station fault.
#include <optional>
#include <stop_token>
#include <string>

#include "chip_test/chip_test_display.h"
#include "chip_test/harnel_util.h"
#include "chip_test/process_runner.h"
#include "line/slot_environment.h"
#include "line/cycle_record.h"

namespace line {

// The command, in the same form as the utility's: "python3 /opt/line/measure" (quotes group words).
inline constexpr const char* ENV_MEASURE = "SONDEL_MEASURE";
inline constexpr double MEASURE_TIMEOUT_S = 30.0;
// Only the start of the output is read; the rest is read and dropped, never stored.
inline constexpr size_t MEASURE_OUTPUT_KEPT = 64 * 1024;

// The step word each verdict pair is measured with.
const char* measure_step(chip_test::VerdictPair pair);

struct MeasureAnswer {
  enum class Kind { PASS, FAIL, FAULT, STOPPED } kind = Kind::FAULT;
  VerdictSource source;  // instrument, with the value when one was printed
  std::string problem;   // a fault: what went wrong, naming the call
};

// The answer an end of the command and the start of its output give.
MeasureAnswer interpret_measurement(const chip_test::ProcessOutcome& run, const std::string& output,
                                    const std::string& call);

class MeasureCommand {
 public:
  explicit MeasureCommand(chip_test::HarnelCommand command, double timeout_s = MEASURE_TIMEOUT_S)
      : command_(std::move(command)), timeout_s_(timeout_s) {}
  // The variable's command when it is set and not blank.
  static std::optional<MeasureCommand> from_environment(double timeout_s = MEASURE_TIMEOUT_S);

  // What keeps the command from being started (the program, or its script), or nothing.
  std::optional<std::string> missing() const;
  // A stop request ends the command and its children; the answer is then STOPPED.
  MeasureAnswer measure(chip_test::VerdictPair pair, const std::string& board, const Environment& slot,
                        std::stop_token stop = {}) const;

 private:
  chip_test::HarnelCommand command_;
  double timeout_s_;
};

}  // namespace line
