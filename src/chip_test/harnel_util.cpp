#include "chip_test/harnel_util.h"

#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ui_res/number_text.h"
#include "utility/dbg_print.h"

namespace chip_test {

namespace {

constexpr const char* SCRIPT_NAME = "harnel_util";
#ifdef _WIN32
constexpr const char* PYTHON = "python";
#else
constexpr const char* PYTHON = "python3";
#endif

// Words with blanks are shown quoted, so the line reads as what was started.
std::string shown(const std::string& word) {
  return word.empty() || word.find_first_of(" \t\"") != std::string::npos ? "\"" + word + "\"" : word;
}

std::string seconds_text(double seconds) {
  std::ostringstream text;
  text << seconds << " s";
  return text.str();
}

// The script is the first leading word that is not an option; none when the program is the
// utility itself.
const std::string* script_of(const HarnelCommand& command) {
  for (const std::string& word : command.leading_args)
    if (!word.empty() && word.front() != '-') return &word;
  return nullptr;
}

std::optional<std::string> unreadable(const std::string& script) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path path = fs::absolute(script, error);
  if (!fs::exists(path, error)) return "script " + path.string() + " not found";
  if (!fs::is_regular_file(path, error) || !std::ifstream(path)) return "script " + path.string() + " cannot be read";
  return std::nullopt;
}

}  // namespace

HarnelCommand HarnelCommand::platform_default() { return {PYTHON, {SCRIPT_NAME}}; }

HarnelCommand HarnelCommand::from_environment() {
  const char* text = std::getenv(ENV_HARNEL_UTIL);
  HarnelCommand command = platform_default();
  if (auto parsed = text ? parse(text) : std::nullopt) command = *parsed;
  if (const char* timeout = std::getenv(ENV_HARNEL_UTIL_TIMEOUT)) {
    if (auto seconds = parse_timeout(timeout)) command.limits.timeout_s = *seconds;
    else
      dbg_print(DbgLevel::WARN, std::string(ENV_HARNEL_UTIL_TIMEOUT) + " is not a positive number of seconds; using " +
                                    seconds_text(command.limits.timeout_s));
  }
  return command;
}

std::optional<HarnelCommand> HarnelCommand::parse(const std::string& text) {
  const QStringList words = QProcess::splitCommand(QString::fromStdString(text));
  if (words.isEmpty()) return std::nullopt;
  HarnelCommand command{words.front().toStdString(), {}};
  for (qsizetype i = 1; i < words.size(); ++i) command.leading_args.push_back(words[i].toStdString());
  return command;
}

std::optional<double> HarnelCommand::parse_timeout(const std::string& text) {
  const auto seconds = parse_decimal_number(text);
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return std::nullopt;
  return seconds;
}

std::optional<std::string> HarnelCommand::missing() const {
  const std::string* script = script_of(*this);
  if (!find_program(program)) return (script ? "interpreter " : "utility ") + program + " not found";
  return script ? unreadable(*script) : std::nullopt;
}

std::string HarnelUtil::describe(const std::vector<std::string>& args) const {
  std::string line = shown(command_.program);
  for (const auto* words : {&command_.leading_args, &args})
    for (const std::string& word : *words) line += " " + shown(word);
  return line;
}

UtilityOutcome HarnelUtil::run(const std::vector<std::string>& args, std::stop_token stop,
                               std::optional<double> max_seconds) {
  std::vector<std::string> all = command_.leading_args;
  all.insert(all.end(), args.begin(), args.end());
  ProcessLimits limits = command_.limits;
  if (max_seconds) limits.timeout_s = std::min(limits.timeout_s, *max_seconds);
  const ProcessOutcome outcome = run_process(command_.program, all, limits, std::move(stop), {environment_});
  const std::string call = "harnel_util (" + describe(args) + ")";
  switch (outcome.end) {
    case ProcessEnd::EXITED: {
      // An interpreter whose script has gone exits with an error of its own: that is no answer
      // of the utility about the device.
      const std::string* script = outcome.exit_code != 0 ? script_of(command_) : nullptr;
      const auto gone = script ? unreadable(*script) : std::nullopt;
      if (!gone) return {UtilityEnd::EXITED, outcome.exit_code, {}};
      const std::string error = call + " could not be started: " + *gone;
      dbg_print(DbgLevel::ERROR, error);
      return {UtilityEnd::NOT_STARTED, 0, error};
    }
    case ProcessEnd::NOT_STARTED: {
      const std::string error = call + " could not be started: " + outcome.error;
      dbg_print(DbgLevel::ERROR, error + "; set " + ENV_HARNEL_UTIL + " to the command that starts it");
      return {UtilityEnd::NOT_STARTED, 0, error};
    }
    case ProcessEnd::TIMED_OUT: {
      const std::string error = call + " timed out after " + seconds_text(limits.timeout_s) + " and was ended";
      dbg_print(DbgLevel::ERROR, error + "; " + ENV_HARNEL_UTIL_TIMEOUT + " sets the time-out");
      return {UtilityEnd::FAILED, 0, error};
    }
    case ProcessEnd::CRASHED: {
      const std::string error = call + " did not exit normally: " + outcome.error;
      dbg_print(DbgLevel::ERROR, error);
      return {UtilityEnd::FAILED, 0, error};
    }
    case ProcessEnd::ABORTED:
      dbg_print(DbgLevel::WARN, call + " ended: the run was aborted");
      return {UtilityEnd::ABORTED, 0, {}};
  }
  return {UtilityEnd::FAILED, 0, call};
}

}  // namespace chip_test
