#pragma once
// The manufacturing utility `harnel_util`: tests memories, programs the test firmware and resets
// the board. It is started with separate arguments, never through a command shell; its output
// goes to the program's console and only its exit status is read.
#include <optional>
#include <string>
#include <vector>

namespace chip_test {

// What a run of the utility that could not be started, or that crashed, counts as: an exit
// status no step takes for success.
inline constexpr int UTILITY_NOT_RUN = -1;

// The command line is a setting: how the script is started.
//   SONDEL_HARNEL_UTIL="python3 /opt/line/harnel_util"   or   "sh harnel_util"
// The words (quotes group words with blanks) come before the utility's own arguments.
inline constexpr const char* ENV_HARNEL_UTIL = "SONDEL_HARNEL_UTIL";

struct HarnelCommand {
  std::string program;
  std::vector<std::string> leading_args;

  // The Python interpreter with the script "harnel_util" in the working directory: Python starts
  // a script of any name on Linux and Windows alike.
  static HarnelCommand platform_default();
  // The variable's command when it is set and not blank, else the default.
  static HarnelCommand from_environment();
  // Nothing for a text without words.
  static std::optional<HarnelCommand> parse(const std::string& text);
};

class ManufacturingUtility {
 public:
  virtual ~ManufacturingUtility() = default;
  // Runs the utility with these arguments and waits for it: its exit status, or UTILITY_NOT_RUN.
  virtual int run(const std::vector<std::string>& args) = 0;
  // The whole command line, for the trace.
  virtual std::string describe(const std::vector<std::string>& args) const = 0;
};

class HarnelUtil : public ManufacturingUtility {
 public:
  explicit HarnelUtil(HarnelCommand command) : command_(std::move(command)) {}

  int run(const std::vector<std::string>& args) override;
  std::string describe(const std::vector<std::string>& args) const override;
  const HarnelCommand& command() const { return command_; }

 private:
  HarnelCommand command_;
};

}  // namespace chip_test
