#include "chip_test/harnel_util.h"

#include <QProcess>
#include <QStringList>
#include <cstdlib>
#ifdef __SANITIZE_THREAD__
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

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

struct ChildOutcome {
  bool started = false;
  bool exited = false;  // ended by exiting, not by a signal or a crash
  int exit_code = 0;
  std::string error;
};

#ifndef __SANITIZE_THREAD__
QStringList to_qt(const std::vector<std::string>& words) {
  QStringList list;
  for (const std::string& word : words) list << QString::fromStdString(word);
  return list;
}

ChildOutcome run_child(const std::string& program, const std::vector<std::string>& args) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start(QString::fromStdString(program), to_qt(args));
  if (!process.waitForStarted(-1)) return {false, false, 0, process.errorString().toStdString()};
  process.closeWriteChannel();  // the utility reads no console input: it sees the end at once
  process.waitForFinished(-1);
  return {true, process.exitStatus() == QProcess::NormalExit, process.exitCode(), {}};
}
#else
// Qt starts children with vfork semantics: the child runs the sanitizer's hooks in the parent's
// memory and ThreadSanitizer loses track of the parent's threads. Under it, a plain fork and exec.
ChildOutcome run_child(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int exec_error[2];
  if (pipe2(exec_error, O_CLOEXEC) != 0) return {false, false, 0, std::strerror(errno)};
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    execvp(argv[0], argv.data());
    const int error = errno;
    (void)!write(exec_error[1], &error, sizeof error);
    _exit(127);
  }
  close(exec_error[1]);
  int error = 0;
  const bool exec_failed = pid > 0 && read(exec_error[0], &error, sizeof error) == sizeof error;
  close(exec_error[0]);
  if (pid < 0) return {false, false, 0, std::strerror(errno)};
  int status = 0;
  waitpid(pid, &status, 0);
  if (exec_failed) return {false, false, 0, std::strerror(error)};
  return {true, WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : 0, {}};
}
#endif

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
  const ChildOutcome outcome = run_child(command_.program, all);
  if (!outcome.started) {
    dbg_print(DbgLevel::ERROR, "harnel_util could not be started (" + describe(args) + "): " + outcome.error + "; set " +
                                   ENV_HARNEL_UTIL + " to the command that starts it");
    return UTILITY_NOT_RUN;
  }
  if (!outcome.exited) {
    dbg_print(DbgLevel::ERROR, "harnel_util did not exit normally (" + describe(args) + ")");
    return UTILITY_NOT_RUN;
  }
  return outcome.exit_code;
}

}  // namespace chip_test
