#pragma once
// The manufacturing utility `harnel_util`: tests memories, programs the test firmware and resets
// the board. It is started with separate arguments, never through a command shell; its output
// goes to the program's console and only its exit status is read.
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "chip_test/process_runner.h"

namespace chip_test {

// The command line is a setting: how the script is started.
//   SONDEL_HARNEL_UTIL="python3 /opt/line/harnel_util"   or   "sh harnel_util"
// The words (quotes group words with blanks) come before the utility's own arguments.
inline constexpr const char* ENV_HARNEL_UTIL = "SONDEL_HARNEL_UTIL";
// Seconds one call may take before it is ended; generous, as programming a flash takes long.
inline constexpr const char* ENV_HARNEL_UTIL_TIMEOUT = "SONDEL_HARNEL_UTIL_TIMEOUT";
inline constexpr double DEFAULT_UTILITY_TIMEOUT_S = 600.0;

struct HarnelCommand {
  std::string program;
  std::vector<std::string> leading_args;
  ProcessLimits limits{DEFAULT_UTILITY_TIMEOUT_S};

  // The Python interpreter with the script "harnel_util" in the working directory: Python starts
  // a script of any name on Linux and Windows alike.
  static HarnelCommand platform_default();
  // The variables' command and time-out when they are set and usable, else the defaults.
  static HarnelCommand from_environment();
  // Nothing for a text without words.
  static std::optional<HarnelCommand> parse(const std::string& text);
  // Nothing for a text that is not a positive number of seconds.
  static std::optional<double> parse_timeout(const std::string& text);

  // What keeps the utility from being started, or nothing: the interpreter (or the program
  // itself) must be found and executable, and the script, the first leading word that is not
  // an option, must be a readable file.
  std::optional<std::string> missing() const;
};

// How a call of the utility ended, as the chip test needs it.
enum class UtilityEnd {
  EXITED,       // the exit status decides
  FAILED,       // crashed: a failed attempt, already written as an ERROR line
  ABORTED,      // a stop request ended it
  NOT_STARTED,  // a station fault: the utility cannot be started (or its script went missing)
  TIMED_OUT,    // a station fault: ended, with its whole tree, after its time-out
  GUARD_LOST,   // a station fault: the guard of the call was killed, so its end is unknown
};

struct UtilityOutcome {
  UtilityEnd end = UtilityEnd::EXITED;
  int exit_code = 0;
  std::string error;

  bool exited_with(int code) const { return end == UtilityEnd::EXITED && exit_code == code; }
};

class ManufacturingUtility {
 public:
  virtual ~ManufacturingUtility() = default;
  // Runs the utility with these arguments and waits for it, for its time-out (or `max_seconds`
  // when that is shorter) or for `stop`.
  virtual UtilityOutcome run(const std::vector<std::string>& args, std::stop_token stop = {},
                             std::optional<double> max_seconds = std::nullopt) = 0;
  // The whole command line, for the trace.
  virtual std::string describe(const std::vector<std::string>& args) const = 0;
  // What keeps the utility from being started, or nothing.
  virtual std::optional<std::string> missing() const { return std::nullopt; }
};

class HarnelUtil : public ManufacturingUtility {
 public:
  explicit HarnelUtil(HarnelCommand command) : command_(std::move(command)) {}

  UtilityOutcome run(const std::vector<std::string>& args, std::stop_token stop = {},
                     std::optional<double> max_seconds = std::nullopt) override;
  std::string describe(const std::vector<std::string>& args) const override;
  std::optional<std::string> missing() const override { return command_.missing(); }
  const HarnelCommand& command() const { return command_; }
  // Variables the utility gets besides ours (a production line names the slot it serves).
  void set_environment(std::vector<std::pair<std::string, std::string>> environment) {
    environment_ = std::move(environment);
  }

 private:
  HarnelCommand command_;
  std::vector<std::pair<std::string, std::string>> environment_;
};

}  // namespace chip_test
