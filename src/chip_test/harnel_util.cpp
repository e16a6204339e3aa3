/*
 * Builds the command that starts the manufacturing utility, runs one call of it and turns the
 * process result into a UtilityOutcome. The command comes from the environment variables or from
 * the platform default; quoted words in the variable stay together. Before each call, `missing`
 * checks that the interpreter and its script can be found, so a station fault is not read as the
 * device's status. `run` appends the call's words to the leading words, narrows the time-out,
 * hands everything to `run_process`, and maps each ProcessEnd to a UtilityEnd with an ERROR or
 * WARN line.
 */
#include "chip_test/harnel_util.h"

#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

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
  // An empty word is shown as "" so it stays visible, and "my dir" becomes "\"my dir\"".
  return word.empty() || word.find_first_of(" \t\"") != std::string::npos ? "\"" + word + "\"" : word;
}

std::string seconds_text(double seconds) {
  std::ostringstream text;
  text << seconds << " s";
  return text.str();
}

// Interpreter options whose value is the next word ("python3 -X utf8 harnel_util", "sh -o
// errexit harnel_util"), and options after which no script file follows (a command or a module).
constexpr std::string_view OPTIONS_WITH_VALUE[] = {"-X", "-W", "-o", "-O"};
constexpr std::string_view OPTIONS_WITHOUT_SCRIPT[] = {"-c", "-m"};

bool listed(const std::string& word, const auto& list) { return std::find(std::begin(list), std::end(list), word) != std::end(list); }

// The script is the first leading word that is neither an option nor an option's value; none
// when the program is the utility itself or is given no script file.
const std::string* script_of(const HarnelCommand& command) {
  const auto& words = command.leading_args;
  // A listed option with a value skips its value: {"-X", "utf8", "harnel_util"} skips "utf8" and
  // returns "harnel_util". Any other word that starts with '-' is passed over on its own.
  for (size_t i = 0; i < words.size(); ++i) {
    if (listed(words[i], OPTIONS_WITHOUT_SCRIPT)) return nullptr;
    if (listed(words[i], OPTIONS_WITH_VALUE)) ++i;
    else if (!words[i].empty() && words[i].front() != '-') return &words[i];
  }
  return nullptr;
}

std::optional<std::string> unreadable(const std::string& script) {
  namespace fs = std::filesystem;
  std::error_code error;
  // The error_code overloads never throw. A path that cannot be checked counts as not found or
  // unreadable.
  const fs::path path = fs::absolute(script, error);
  if (!fs::exists(path, error)) return "script " + path.string() + " not found";
  // Opening an ifstream is the readability check; a folder fails is_regular_file first.
  if (!fs::is_regular_file(path, error) || !std::ifstream(path)) return "script " + path.string() + " cannot be read";
  return std::nullopt;
}

}  // namespace

HarnelCommand HarnelCommand::platform_default() { return {PYTHON, {SCRIPT_NAME}}; }

HarnelCommand HarnelCommand::from_environment() {
  const char* text = std::getenv(ENV_HARNEL_UTIL);
  HarnelCommand command = platform_default();
  // An unset variable, or one with no words, keeps the platform default. A parsed command replaces
  // the whole default, its limits included.
  if (auto parsed = text ? parse(text) : std::nullopt) command = *parsed;
  if (const char* timeout = std::getenv(ENV_HARNEL_UTIL_TIMEOUT)) {
    // A bad time-out keeps the one already set and only warns; "0" and "-5" are both refused.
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
  // Non-finite and non-positive values are refused, so the time-out is always a usable positive
  // bound.
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return std::nullopt;
  return seconds;
}

std::optional<std::string> HarnelCommand::missing() const {
  const std::string* script = script_of(*this);
  // The message names an interpreter only when a script word was found. With the default, a
  // missing "python3" reads "interpreter python3 not found".
  if (!find_program(program)) return (script ? "interpreter " : "utility ") + program + " not found";
  return script ? unreadable(*script) : std::nullopt;
}

std::string HarnelUtil::describe(const std::vector<std::string>& args) const {
  std::string line = shown(command_.program);
  // Leading words come before the call's words, the same order `run` passes them in.
  for (const auto* words : {&command_.leading_args, &args})
    for (const std::string& word : *words) line += " " + shown(word);
  return line;
}

UtilityOutcome HarnelUtil::run(const std::vector<std::string>& args, std::stop_token stop,
                               std::optional<double> max_seconds) {
  std::vector<std::string> all = command_.leading_args;
  all.insert(all.end(), args.begin(), args.end());
  ProcessLimits limits = command_.limits;
  // The shorter time-out wins: a 600 s setting with max_seconds 10 gives 10 s.
  if (max_seconds) limits.timeout_s = std::min(limits.timeout_s, *max_seconds);
  const std::string call = "harnel_util (" + describe(args) + ")";
  const auto not_started = [&](const std::string& why) -> UtilityOutcome {
    const std::string error = call + " could not be started: " + why;
    dbg_print(DbgLevel::ERROR, error + "; set " + ENV_HARNEL_UTIL + " to the command that starts it");
    return {UtilityEnd::NOT_STARTED, 0, error};
  };
  // An interpreter whose script is gone still starts, and exits with a status of its own that
  // a step would take for the device's (2 is the memory test's fatal status).
  if (auto gone = missing()) return not_started(*gone);
  const ProcessOutcome outcome = run_process(command_.program, all, limits, std::move(stop), {environment_});
  // Only a non-zero exit is rechecked, since a script removed during the call would show up as
  // such a status; a zero exit is kept as it is.
  if (outcome.end == ProcessEnd::EXITED && outcome.exit_code != 0)
    if (auto gone = missing()) return not_started(*gone);
  switch (outcome.end) {
    case ProcessEnd::EXITED:
      // The raw exit status goes back unchanged; each step decides what it means.
      return {UtilityEnd::EXITED, outcome.exit_code, {}};
    case ProcessEnd::NOT_STARTED:
      return not_started(outcome.error);
    case ProcessEnd::TIMED_OUT: {
      const std::string error = call + " timed out after " + seconds_text(limits.timeout_s) + " and was ended";
      dbg_print(DbgLevel::ERROR, error + "; " + ENV_HARNEL_UTIL_TIMEOUT + " sets the time-out");
      return {UtilityEnd::TIMED_OUT, 0, error};
    }
    case ProcessEnd::CRASHED: {
      const std::string error = call + " did not exit normally: " + outcome.error;
      dbg_print(DbgLevel::ERROR, error);
      // A crash carries exit_code 0, so `exited_with` never matches it.
      return {UtilityEnd::FAILED, 0, error};
    }
    case ProcessEnd::ABORTED:
      dbg_print(DbgLevel::WARN, call + " ended: the run was aborted");
      // An abort carries no error text: it is the operator's stop, not a fault.
      return {UtilityEnd::ABORTED, 0, {}};
    case ProcessEnd::GUARD_LOST: {
      const std::string error = call + " lost: " + outcome.error;
      dbg_print(DbgLevel::ERROR, error);
      return {UtilityEnd::GUARD_LOST, 0, error};
    }
  }
  // Reached only for a ProcessEnd value outside the cases above; it is reported as a failed
  // attempt named by the call.
  return {UtilityEnd::FAILED, 0, call};
}

}  // namespace chip_test
