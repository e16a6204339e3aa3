#include "chip_test/process_runner.h"

#include <algorithm>
#include <chrono>

#include "chip_test/stoppable_wait.h"
#include "utility/wait_deadline.h"

#ifdef __unix__
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "chip_test/process_guard.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

extern char** environ;
#else
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#endif

namespace chip_test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds POLL_INTERVAL{10};  // how soon an end, a time-out or a stop is seen
constexpr double GUARD_SLACK_S = 2.0;  // beyond the grace time, for the guard's own ending

}  // namespace

#ifdef __unix__

namespace {

bool executable_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> list;
  for (std::string& word : words) list.push_back(word.data());
  list.push_back(nullptr);
  return list;
}

// Ours with the caller's added; built before the child starts, which may only exec.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (std::none_of(extra.begin(), extra.end(), [&](const auto& added) { return added.first == name; }))
      entries.emplace_back(text);
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

std::optional<int> reap(pid_t pid, bool block) {
  int status = 0;
  pid_t reaped;
  do reaped = waitpid(pid, &status, block ? 0 : WNOHANG);
  while (reaped < 0 && errno == EINTR);
  if (reaped == pid) return status;
  return std::nullopt;
}

ProcessOutcome ended(int status) {
  if (WIFEXITED(status)) return {ProcessEnd::EXITED, WEXITSTATUS(status), {}};
  return {ProcessEnd::CRASHED, 0, "ended by signal " + std::to_string(WTERMSIG(status))};
}

// How the outside program ended, as its guard reported it.
ProcessOutcome reported(int report_fd) {
  GuardReport report{};
  if (read(report_fd, &report, sizeof report) != sizeof report)
    return {ProcessEnd::CRASHED, 0, "its guard ended without a report"};
  if (report.kind == GuardReport::EXEC_FAILED) return {ProcessEnd::NOT_STARTED, 0, std::strerror(report.value)};
  return ended(report.value);
}

// Asks the guard to end the whole tree (it kills what is left after the grace time); should the
// guard itself not end in time, it and its group are killed.
ProcessOutcome end_tree(pid_t guard, const ProcessLimits& limits, ProcessEnd why) {
  kill(guard, SIGTERM);
  const auto deadline = deadline_after(limits.kill_grace_s + GUARD_SLACK_S);
  while (!reap(guard, false) && Clock::now() < deadline) wait_unless_stopped(POLL_INTERVAL, {});
  kill(-guard, SIGKILL);
  reap(guard, true);
  return {why, 0, {}};
}

// Sleeps until the child ends, a stop comes or the deadline passes, whichever is first, so a
// short program costs no polling delay. Where the kernel gives no process descriptor, it
// looks again every POLL_INTERVAL.
class ChildWatch {
 public:
  ChildWatch(pid_t pid, std::stop_token stop) : stop_(std::move(stop)) {
#ifdef SYS_pidfd_open
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
#endif
    if (pidfd_ >= 0 && pipe2(wake_, O_CLOEXEC | O_NONBLOCK) == 0)
      on_stop_.emplace(stop_, [this] { (void)!write(wake_[1], "s", 1); });
  }
  ~ChildWatch() {
    on_stop_.reset();  // before the pipe it writes to goes
    for (int fd : {pidfd_, wake_[0], wake_[1]})
      if (fd >= 0) close(fd);
  }
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;

  void sleep_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (!on_stop_) {
      wait_unless_stopped(std::min<std::chrono::duration<double>>(left, POLL_INTERVAL), stop_);
      return;
    }
    pollfd watched[] = {{pidfd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    poll(watched, 2, static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX)));
  }

 private:
  std::stop_token stop_;
  int pidfd_ = -1;
  int wake_[2] = {-1, -1};
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

ProcessOutcome wait_for_guard(pid_t guard, int report_fd, const ProcessLimits& limits, std::stop_token stop) {
  const auto deadline = deadline_after(limits.timeout_s);
  ChildWatch watch(guard, stop);
  for (;;) {
    if (reap(guard, false)) return reported(report_fd);
    if (stop.stop_requested()) return end_tree(guard, limits, ProcessEnd::ABORTED);
    if (Clock::now() >= deadline) return end_tree(guard, limits, ProcessEnd::TIMED_OUT);
    watch.sleep_until(deadline);
  }
}

constexpr const char* GUARD_NAME = "sondel-guard";

// The guard program: beside this program (the build tree), in its libexec folder (installed), or
// one folder up (the build tree's tests and benches). Empty when there is none.
const std::string& guard_program() {
  static const std::string found = [] {
    std::string here(PATH_MAX, '\0');
    const ssize_t size = readlink("/proc/self/exe", here.data(), here.size());
    here.resize(size > 0 ? size_t(size) : 0);
    const std::string dir = here.substr(0, here.rfind('/') + 1);
    for (const std::string& candidate :
         {dir + GUARD_NAME, dir + "../" SONDEL_LIBEXEC_SUBDIR "/" + GUARD_NAME, dir + "../" + GUARD_NAME})
      if (!dir.empty() && executable_file(candidate)) return candidate;
    return std::string();
  }();
  return found;
}

struct SpawnedGuard {
  pid_t pid;
  int error;  // when pid < 0
};

// The guard as its own small program when there is one (see chip_test/guard/guard_main.cpp for
// why), else as a fork of this one.
SpawnedGuard start_guard(const std::string& path, std::vector<char*>& argv, std::vector<char*>& envp, int output_fd,
                         int report_fd, double grace_s) {
  const std::string& guard = guard_program();
  if (guard.empty()) {
    const GuardStart start{path.c_str(), argv.data(), envp.data(), output_fd, getpid(), report_fd, grace_s};
    const pid_t pid = fork();  // a full fork, not vfork: the guard lives on beside the program
    if (pid == 0) run_guard(start);
    return {pid, errno};
  }
  // The report pipe is close-on-exec; its copy at a fixed number in the guard is not (a copy
  // onto itself would keep the flag, so the pipe is moved off that number first).
  constexpr int GUARD_REPORT_FD = 3;
  const int moved = report_fd == GUARD_REPORT_FD ? fcntl(report_fd, F_DUPFD_CLOEXEC, GUARD_REPORT_FD + 1) : -1;
  if (report_fd == GUARD_REPORT_FD && moved < 0) return {-1, errno};
  std::vector<std::string> words{guard, std::to_string(GUARD_REPORT_FD), std::to_string(getpid()),
                                 std::to_string(grace_s), path};
  std::vector<char*> guard_argv = pointers(words);
  guard_argv.pop_back();
  guard_argv.insert(guard_argv.end(), argv.begin(), argv.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output_fd >= 0) posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, moved >= 0 ? moved : report_fd, GUARD_REPORT_FD);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // its own group from the start
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, guard.c_str(), &actions, &attributes, guard_argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (moved >= 0) close(moved);
  return {error == 0 ? pid : -1, error};
}

}  // namespace

std::optional<std::string> find_program(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return executable_file(program) ? std::optional(program) : std::nullopt;
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t begin = 0; begin <= dirs.size();) {
    size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end == begin ? "." : dirs.substr(begin, end - begin);
    if (executable_file(dir + "/" + program)) return dir + "/" + program;
    begin = end + 1;
  }
  return std::nullopt;
}

ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args,
                           const ProcessLimits& limits, std::stop_token stop, const ProcessIo& io) {
  const std::optional<std::string> path = find_program(program);
  if (!path) return {ProcessEnd::NOT_STARTED, 0, "no executable program " + program};
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(words);
  std::vector<std::string> environment = merged_environment(io.environment);
  std::vector<char*> envp = pointers(environment);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return {ProcessEnd::NOT_STARTED, 0, std::strerror(errno)};
  const SpawnedGuard guard = start_guard(*path, argv, envp, io.output_fd, report[1], limits.kill_grace_s);
  close(report[1]);
  if (guard.pid < 0) {
    close(report[0]);
    return {ProcessEnd::NOT_STARTED, 0, std::strerror(guard.error)};
  }
  setpgid(guard.pid, guard.pid);  // also here, so the group exists before any signal to it
  ProcessOutcome outcome = wait_for_guard(guard.pid, report[0], limits, std::move(stop));
  close(report[0]);
  return outcome;
}

#else

// Elsewhere only the started program itself is ended, not programs it started.
std::optional<std::string> find_program(const std::string& program) {
  const QString name = QString::fromStdString(program);
  const QString found = name.contains('/') || name.contains('\\')
                            ? (QFileInfo(name).isExecutable() ? name : QString())
                            : QStandardPaths::findExecutable(name);
  if (found.isEmpty()) return std::nullopt;
  return found.toStdString();
}

ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args,
                           const ProcessLimits& limits, std::stop_token stop, const ProcessIo& io) {
  QStringList list;
  for (const std::string& arg : args) list << QString::fromStdString(arg);
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : io.environment) environment.insert(QString::fromStdString(name), QString::fromStdString(value));
  process.setProcessEnvironment(environment);
  process.start(QString::fromStdString(program), list);
  if (!process.waitForStarted(-1)) return {ProcessEnd::NOT_STARTED, 0, process.errorString().toStdString()};
  process.closeWriteChannel();
  const auto deadline = deadline_after(limits.timeout_s);
  while (!process.waitForFinished(static_cast<int>(POLL_INTERVAL.count()))) {
    const bool stopped = stop.stop_requested();
    if (!stopped && Clock::now() < deadline) continue;
    process.kill();
    process.waitForFinished(-1);
    return {stopped ? ProcessEnd::ABORTED : ProcessEnd::TIMED_OUT, 0, {}};
  }
  if (process.exitStatus() != QProcess::NormalExit) return {ProcessEnd::CRASHED, 0, "crashed"};
  return {ProcessEnd::EXITED, process.exitCode(), {}};
}

#endif

}  // namespace chip_test
