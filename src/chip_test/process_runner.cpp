#include "chip_test/process_runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "chip_test/stoppable_wait.h"
#include "utility/wait_deadline.h"

#ifdef __unix__
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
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
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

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
ProcessOutcome outcome_of(const GuardReport& report) {
  if (report.kind == GuardReport::EXEC_FAILED) return {ProcessEnd::NOT_STARTED, 0, std::strerror(report.value)};
  return ended(report.value);
}

constexpr const char* NO_REPORT = "its guard ended without a report";

ProcessOutcome reported(int report_fd) {
  GuardReport report{};
  if (read(report_fd, &report, sizeof report) != sizeof report) return {ProcessEnd::GUARD_LOST, 0, NO_REPORT};
  return outcome_of(report);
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

// A descriptor that becomes readable when the child ends, or -1 where the kernel gives none.
int child_end_fd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Sleeps until `fd` becomes readable (the end of a child, a guard's report), a stop comes or
// the deadline passes, whichever is first, so a short program costs no polling delay. Without
// a descriptor it looks again every POLL_INTERVAL. Takes `fd` when `owned`.
class ChildWatch {
 public:
  ChildWatch(int fd, std::stop_token stop, bool owned = false) : stop_(std::move(stop)), fd_(fd), owned_(owned) {
    if (fd_ >= 0 && pipe2(wake_, O_CLOEXEC | O_NONBLOCK) == 0)
      on_stop_.emplace(stop_, [this] { (void)!write(wake_[1], "s", 1); });
  }
  ~ChildWatch() {
    on_stop_.reset();  // before the pipe it writes to goes
    if (owned_ && fd_ >= 0) close(fd_);
    for (int fd : {wake_[0], wake_[1]})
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
    pollfd watched[] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    poll(watched, 2, static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX)));
  }

 private:
  std::stop_token stop_;
  int fd_ = -1;
  bool owned_;
  int wake_[2] = {-1, -1};
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

ProcessOutcome wait_for_guard(pid_t guard, int report_fd, const ProcessLimits& limits, std::stop_token stop) {
  const auto deadline = deadline_after(limits.timeout_s);
  ChildWatch watch(child_end_fd(guard), stop, true);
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

// The guard program's descriptor for its report pipe or request socket.
constexpr int GUARD_CHANNEL_FD = 3;

// Starts the guard program with `words` after its name and then `program_words` (null ended,
// may be null), `channel` as its GUARD_CHANNEL_FD and `output_fd` (unless -1) as its standard
// output, in a process group of its own from the start.
SpawnedGuard spawn_guard_program(const std::vector<std::string>& words, char* const* program_words, int channel,
                                 int output_fd, char* const* envp) {
  const std::string& guard = guard_program();
  // The channel is close-on-exec; its copy at a fixed number in the guard is not (a copy onto
  // itself would keep the flag, so the channel is moved off that number first).
  const int moved = channel == GUARD_CHANNEL_FD ? fcntl(channel, F_DUPFD_CLOEXEC, GUARD_CHANNEL_FD + 1) : -1;
  if (channel == GUARD_CHANNEL_FD && moved < 0) return {-1, errno};
  std::vector<std::string> all{guard};
  all.insert(all.end(), words.begin(), words.end());
  std::vector<char*> guard_argv = pointers(all);
  guard_argv.pop_back();
  for (char* const* word = program_words; word && *word; ++word) guard_argv.push_back(*word);
  guard_argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output_fd >= 0) posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, moved >= 0 ? moved : channel, GUARD_CHANNEL_FD);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // its own group from the start
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, guard.c_str(), &actions, &attributes, guard_argv.data(), envp);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (moved >= 0) close(moved);
  if (error == 0) setpgid(pid, pid);  // also here, so the group exists before any signal to it
  return {error == 0 ? pid : -1, error};
}

// A guard of its own for one call: the guard program when there is one, else a fork of this
// program.
SpawnedGuard start_guard(const std::string& path, std::vector<char*>& argv, std::vector<char*>& envp, int output_fd,
                         int report_fd, double grace_s) {
  if (guard_program().empty()) {
    const GuardStart start{path.c_str(), argv.data(), envp.data(), output_fd, getpid(), report_fd, grace_s};
    const pid_t pid = fork();  // a full fork, not vfork: the guard lives on beside the program
    if (pid == 0) run_guard(start);
    if (pid > 0) setpgid(pid, pid);
    return {pid, errno};
  }
  return spawn_guard_program({std::to_string(GUARD_CHANNEL_FD), std::to_string(getpid()), std::to_string(grace_s), path},
                             argv.data(), report_fd, output_fd, envp.data());
}

bool readable(int fd) {
  pollfd watched{fd, POLLIN, 0};
  return poll(&watched, 1, 0) > 0;
}

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= size_t(sent);
  }
  return true;
}

// A guard program serving calls one after another (GuardRequest), so a call starts one process,
// not two. It is started at its first call; one that fails is let go, and its next call starts
// another.
class ServedGuard {
 public:
  ServedGuard() = default;
  ServedGuard(const ServedGuard&) = delete;
  ServedGuard& operator=(const ServedGuard&) = delete;
  ~ServedGuard() { let_go(false); }

  // For a forked copy of the program: the guard is the parent's, and only its socket is ours.
  void abandon() {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    pid_ = -1;
  }

  // How the call ended; nothing when it could not be handed to a served guard (the caller then
  // runs it under a guard of its own).
  std::optional<ProcessOutcome> run(const std::string& path, const std::vector<std::string>& words,
                                    const std::vector<std::string>& environment, int output_fd,
                                    const ProcessLimits& limits, std::stop_token stop) {
    const int streams[2] = {output_fd >= 0 ? output_fd : STDOUT_FILENO, STDERR_FILENO};
    // A closed stream cannot be sent; a guard of the call's own leaves it closed for the program.
    if (!is_open(streams[0]) || !is_open(streams[1])) return std::nullopt;
    const uint32_t call = ++calls_;
    const std::string request = request_text(call, path, words, environment, limits.kill_grace_s);
    // A guard that ended between calls is found here, before anything started: a new one takes it.
    if (!started() || !send_request(request, streams)) {
      let_go(true);
      if (!started()) return ProcessOutcome{ProcessEnd::NOT_STARTED, 0, std::strerror(start_error_)};
      if (!send_request(request, streams)) return lost();
    }
    const auto deadline = deadline_after(limits.timeout_s);
    ChildWatch watch(socket_, stop);
    for (;;) {
      if (readable(socket_)) {
        GuardReport report{};
        if (!read_report(report)) return lost();
        if (report.call == call) return outcome_of(report);
        continue;  // the answer to a call that ended without it
      }
      if (stop.stop_requested()) return end_call(call, limits, ProcessEnd::ABORTED);
      if (Clock::now() >= deadline) return end_call(call, limits, ProcessEnd::TIMED_OUT);
      watch.sleep_until(deadline);
    }
  }

 private:
  static std::string request_text(uint32_t call, const std::string& path, const std::vector<std::string>& words,
                                   const std::vector<std::string>& environment, double grace_s) {
    std::string folder(PATH_MAX, '\0');
    folder.resize(getcwd(folder.data(), folder.size()) ? std::strlen(folder.c_str()) : 0);  // none: the guard's
    std::string payload = path + '\0' + folder + '\0';
    for (const auto* list : {&words, &environment})
      for (const std::string& word : *list) payload += word + '\0';
    const GuardRequest header{GuardRequest::RUN, call, grace_s, uint32_t(words.size()), uint32_t(environment.size()),
                              uint32_t(payload.size())};
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + payload;
  }

  // True when the guard runs (started now when it did not).
  bool started() {
    if (pid_ > 0) return true;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      start_error_ = errno;
      return false;
    }
    const SpawnedGuard guard = spawn_guard_program({"--serve", std::to_string(GUARD_CHANNEL_FD), std::to_string(getpid())},
                                                   nullptr, ends[1], -1, environ);
    close(ends[1]);
    if (guard.pid < 0) {
      close(ends[0]);
      start_error_ = guard.error;
      return false;
    }
    pid_ = guard.pid;
    socket_ = ends[0];
    return true;
  }

  bool send_request(const std::string& request, const int (&streams)[2]) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof streams)] = {};
    iovec part{const_cast<char*>(request.data()), request.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof streams);
    std::memcpy(CMSG_DATA(header), streams, sizeof streams);
    ssize_t sent;
    while ((sent = sendmsg(socket_, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent > 0 && send_all(socket_, request.data() + sent, request.size() - size_t(sent));
  }

  bool read_report(GuardReport& report) { return read_fully(socket_, &report, sizeof report); }

  ProcessOutcome lost() {
    let_go(true);
    return {ProcessEnd::GUARD_LOST, 0, NO_REPORT};
  }

  // Asks the guard to end the call's whole tree (it kills what is left after the grace time);
  // should it not report in time, it and its group are killed.
  ProcessOutcome end_call(uint32_t call, const ProcessLimits& limits, ProcessEnd why) {
    const GuardRequest stop{GuardRequest::STOP, call, 0, 0, 0, 0};
    if (send_all(socket_, reinterpret_cast<const char*>(&stop), sizeof stop)) {
      const auto deadline = deadline_after(limits.kill_grace_s + GUARD_SLACK_S);
      ChildWatch watch(socket_, {});
      GuardReport report{};
      while (Clock::now() < deadline) {
        if (!readable(socket_)) {
          watch.sleep_until(deadline);
          continue;
        }
        if (!read_report(report)) break;
        if (report.call == call) return {why, 0, {}};
      }
    }
    let_go(true);
    return {why, 0, {}};
  }

  // Lets the guard go: closing its socket ends it; `by_force`, or should it not end in time, it
  // and its group are killed.
  void let_go(bool by_force) {
    if (pid_ <= 0) return;
    close(socket_);
    socket_ = -1;
    if (by_force) kill(-pid_, SIGKILL);
    const auto deadline = deadline_after(GUARD_SLACK_S);
    ChildWatch watch(child_end_fd(pid_), {}, true);
    bool reaped = false;
    while (!(reaped = reap(pid_, false).has_value()) && Clock::now() < deadline) watch.sleep_until(deadline);
    if (!reaped) {
      kill(-pid_, SIGKILL);
      reap(pid_, true);
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int socket_ = -1;
  int start_error_ = 0;
  uint32_t calls_ = 0;
};

// The served guards not in use by a call, for any thread. It lives as long as the program (its
// guards end when the program's end closes their sockets), and a forked copy of the program
// starts guards of its own.
class GuardPool {
 public:
  static GuardPool& instance() {
    // Never destroyed, as a thread may still call at exit; the idle guards are let go at a normal
    // exit, so none is left for another process to reap.
    static GuardPool& pool = [] {
      std::atexit([] { instance().let_idle_go(); });
      return std::ref(*new GuardPool);
    }();
    return pool;
  }

  std::unique_ptr<ServedGuard> take() {
    std::lock_guard lock(mutex_);
    forget_inherited();
    if (idle_.empty()) return std::make_unique<ServedGuard>();
    std::unique_ptr<ServedGuard> guard = std::move(idle_.back());
    idle_.pop_back();
    return guard;
  }

  void give_back(std::unique_ptr<ServedGuard> guard) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(guard));
  }

 private:
  // In a forked copy of the program the guards are the parent's.
  void forget_inherited() {
    if (owner_ == getpid()) return;
    for (auto& guard : idle_) guard->abandon();
    idle_.clear();
    owner_ = getpid();
  }

  void let_idle_go() {
    std::lock_guard lock(mutex_);
    forget_inherited();
    idle_.clear();  // each closes its socket and reaps its guard
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<ServedGuard>> idle_;
  pid_t owner_ = getpid();
};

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

namespace {

std::string next_call_mark() {
  static std::atomic<unsigned long> calls{0};
  return std::string(ENV_CALL_MARK) + "=" + std::to_string(getpid()) + "." + std::to_string(++calls);
}

bool carries_mark(const std::filesystem::path& process, const std::string& mark) {
  std::ifstream file(process / "environ", std::ios::binary);
  const std::string environment((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return ('\0' + environment).find('\0' + mark + '\0') != std::string::npos;
}

// Kills every process that carries the call's mark, until none is left (one may start another
// while it is found). A process that cleared its environment is beyond reach.
void end_marked_processes(const std::string& mark) {
  constexpr int MOST_ROUNDS = 20;
  for (int round = 0; round < MOST_ROUNDS; ++round) {
    bool found = false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
      const pid_t pid = pid_t(std::stol(name));
      if (pid == getpid() || !carries_mark(entry.path(), mark)) continue;
      found |= kill(pid, SIGKILL) == 0;
    }
    if (!found) return;
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
}

// A call whose guard did not end it in order may have left processes behind.
bool guard_may_have_left_processes(ProcessEnd end) {
  return end == ProcessEnd::GUARD_LOST || end == ProcessEnd::TIMED_OUT || end == ProcessEnd::ABORTED;
}

// Runs the program found at `path` under a guard, its environment carrying the call's mark.
ProcessOutcome run_marked(const std::string& path, const std::string& program, const std::vector<std::string>& args,
                          const ProcessLimits& limits, std::stop_token stop, const ProcessIo& io, const std::string& mark) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(words);
  std::vector<std::string> environment = merged_environment(io.environment);
  std::erase_if(environment, [](const std::string& entry) { return entry.starts_with(std::string(ENV_CALL_MARK) + "="); });
  environment.push_back(mark);
  std::vector<char*> envp = pointers(environment);

  if (!guard_program().empty()) {
    GuardPool& pool = GuardPool::instance();
    std::unique_ptr<ServedGuard> served = pool.take();
    const std::optional<ProcessOutcome> outcome = served->run(path, words, environment, io.output_fd, limits, stop);
    pool.give_back(std::move(served));
    if (outcome) return *outcome;
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return {ProcessEnd::NOT_STARTED, 0, std::strerror(errno)};
  const SpawnedGuard guard = start_guard(path, argv, envp, io.output_fd, report[1], limits.kill_grace_s);
  close(report[1]);
  if (guard.pid < 0) {
    close(report[0]);
    return {ProcessEnd::NOT_STARTED, 0, std::strerror(guard.error)};
  }
  ProcessOutcome outcome = wait_for_guard(guard.pid, report[0], limits, std::move(stop));
  close(report[0]);
  return outcome;
}

}  // namespace

ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args,
                           const ProcessLimits& limits, std::stop_token stop, const ProcessIo& io) {
  const std::optional<std::string> path = find_program(program);
  if (!path) return {ProcessEnd::NOT_STARTED, 0, "no executable program " + program};
  const std::string mark = next_call_mark();
  ProcessOutcome outcome = run_marked(*path, program, args, limits, std::move(stop), io, mark);
  if (guard_may_have_left_processes(outcome.end)) end_marked_processes(mark);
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
