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
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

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

}  // namespace

#ifdef __unix__

namespace {

bool executable_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Between fork and exec only async-signal-safe calls.
[[noreturn]] void become_child(const char* path, char* const* argv, char* const* envp, int output_fd, pid_t parent,
                               int error_pipe) {
  setpgid(0, 0);
#ifdef __linux__
  // Sent when the starting thread ends; that thread waits for the child, so only a dying
  // program sends it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // the parent died before the line above
#else
  (void)parent;
#endif
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, STDIN_FILENO);
  if (output_fd >= 0) dup2(output_fd, STDOUT_FILENO);
  execve(path, argv, envp);
  const int error = errno;
  (void)!write(error_pipe, &error, sizeof error);
  _exit(127);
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

// Asks the whole group to end, then kills what is left of it after the grace time.
ProcessOutcome end_tree(pid_t group, const ProcessLimits& limits, ProcessEnd why) {
  kill(-group, SIGTERM);
  const auto deadline = deadline_after(limits.kill_grace_s);
  std::optional<int> status;
  while (!(status = reap(group, false)) && Clock::now() < deadline) wait_unless_stopped(POLL_INTERVAL, {});
  kill(-group, SIGKILL);
  if (!status) reap(group, true);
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

ProcessOutcome wait_for_child(pid_t pid, const ProcessLimits& limits, std::stop_token stop) {
  const auto deadline = deadline_after(limits.timeout_s);
  ChildWatch watch(pid, stop);
  for (;;) {
    if (auto status = reap(pid, false)) return ended(*status);
    if (stop.stop_requested()) return end_tree(pid, limits, ProcessEnd::ABORTED);
    if (Clock::now() >= deadline) return end_tree(pid, limits, ProcessEnd::TIMED_OUT);
    watch.sleep_until(deadline);
  }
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

  int exec_error[2];
  if (pipe2(exec_error, O_CLOEXEC) != 0) return {ProcessEnd::NOT_STARTED, 0, std::strerror(errno)};
  const pid_t parent = getpid();
  // vfork: copying a large program's page tables for each call would cost more than the call.
  // ThreadSanitizer loses track of the parent's threads with it, so a plain fork there.
#ifdef __SANITIZE_THREAD__
  const pid_t pid = fork();
#else
  const pid_t pid = vfork();
#endif
  if (pid == 0) become_child(path->c_str(), argv.data(), envp.data(), io.output_fd, parent, exec_error[1]);
  const int fork_error = errno;
  close(exec_error[1]);
  if (pid < 0) {
    close(exec_error[0]);
    return {ProcessEnd::NOT_STARTED, 0, std::strerror(fork_error)};
  }
  setpgid(pid, pid);  // also here, so the group exists before any signal to it
  int error = 0;
  const bool exec_failed = read(exec_error[0], &error, sizeof error) == sizeof error;
  close(exec_error[0]);
  if (exec_failed) {
    reap(pid, true);
    return {ProcessEnd::NOT_STARTED, 0, std::strerror(error)};
  }
  return wait_for_child(pid, limits, stop);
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
