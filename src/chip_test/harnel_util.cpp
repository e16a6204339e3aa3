#include "chip_test/harnel_util.h"

#include <QProcess>
#include <QStringList>
#include <cstdlib>

#include "utility/dbg_print.h"

namespace chip_test {

namespace {

constexpr const char* SCRIPT_NAME = "harnel_util";
#ifdef _WIN32
constexpr const char* PYTHON = "python";
#else
constexpr const char* PYTHON = "python3";
#endif

QStringList to_qt(const std::vector<std::string>& words) {
  QStringList list;
  for (const std::string& word : words) list << QString::fromStdString(word);
  return list;
}

// Words with blanks are shown quoted, so the line reads as what was started.
std::string shown(const std::string& word) {
  return word.empty() || word.find_first_of(" \t\"") != std::string::npos ? "\"" + word + "\"" : word;
}

}  // namespace

HarnelCommand HarnelCommand::platform_default() { return {PYTHON, {SCRIPT_NAME}}; }

HarnelCommand HarnelCommand::from_environment() {
  const char* text = std::getenv(ENV_HARNEL_UTIL);
  if (auto command = text ? parse(text) : std::nullopt) return *command;
  return platform_default();
}

std::optional<HarnelCommand> HarnelCommand::parse(const std::string& text) {
  const QStringList words = QProcess::splitCommand(QString::fromStdString(text));
  if (words.isEmpty()) return std::nullopt;
  HarnelCommand command{words.front().toStdString(), {}};
  for (qsizetype i = 1; i < words.size(); ++i) command.leading_args.push_back(words[i].toStdString());
  return command;
}

std::string HarnelUtil::describe(const std::vector<std::string>& args) const {
  std::string line = shown(command_.program);
  for (const auto* words : {&command_.leading_args, &args})
    for (const std::string& word : *words) line += " " + shown(word);
  return line;
}

int HarnelUtil::run(const std::vector<std::string>& args) {
  std::vector<std::string> all = command_.leading_args;
  all.insert(all.end(), args.begin(), args.end());
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start(QString::fromStdString(command_.program), to_qt(all));
  if (!process.waitForStarted(-1)) {
    dbg_print(DbgLevel::ERROR, "harnel_util could not be started (" + describe(args) +
                                   "): " + process.errorString().toStdString() + "; set " + ENV_HARNEL_UTIL +
                                   " to the command that starts it");
    return UTILITY_NOT_RUN;
  }
  process.closeWriteChannel();  // the utility reads no console input: it sees the end at once
  process.waitForFinished(-1);
  if (process.exitStatus() != QProcess::NormalExit) {
    dbg_print(DbgLevel::ERROR, "harnel_util did not exit normally (" + describe(args) + ")");
    return UTILITY_NOT_RUN;
  }
  return process.exitCode();
}

}  // namespace chip_test
