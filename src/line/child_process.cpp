/*
 * Runs a helper program with fork and execvpe. run_child builds argv and the merged environment
 * before forking. It creates a close-on-exec pipe through which the child reports an exec failure,
 * plus an output pipe when capture is asked for. It then reads output until the pipe closes or the
 * deadline passes, and waits for the exit. On time-out it kills the child's whole process group.
 */
#include "line/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace line {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto EXIT_POLL = std::chrono::milliseconds(1);

// Each inherited variable whose name matches an extra key is left out and the extra pair is
// appended at the end. So PATH=/x in extra replaces the inherited PATH.
std::vector<std::string> merged_environment(const Environment& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : extra) replaced |= key == name;
    if (!replaced) entries.push_back(text);
  }
  for (const auto& [key, value] : extra) entries.push_back(key + "=" + value);
  return entries;
}

// The pointers point into `words`, which must outlive the list and must not be resized. The
// trailing null ends the list as exec requires.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> list;
  for (std::string& word : words) list.push_back(word.data());
  list.push_back(nullptr);
  return list;
}

// Only async-signal-safe calls between fork and exec: the parent has other threads.
[[noreturn]] void exec_child(char** argv, char** envp, int output_fd, int error_pipe) {
  setpgid(0, 0);  // its own group, so a time-out ends everything it started
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int null = open("/dev/null", O_RDONLY);
  dup2(null, STDIN_FILENO);
  if (output_fd >= 0) dup2(output_fd, STDOUT_FILENO);
  // On success nothing after this runs, and the close-on-exec error pipe closes with no data,
  // which the parent reads as a successful start.
  execvpe(argv[0], argv, envp);
  const int error = errno;
  (void)!write(error_pipe, &error, sizeof error);
  _exit(127);
}

double seconds_left(Clock::time_point deadline) {
  return std::chrono::duration<double>(deadline - Clock::now()).count();
}

// Reads the output until it closes or the deadline passes; false on the deadline.
bool read_output(int fd, const ChildSpec& spec, std::optional<Clock::time_point> deadline, std::string& kept) {
  char buffer[4096];
  for (;;) {
    int wait_ms = -1;
    if (deadline) {
      const double left = seconds_left(*deadline);
      if (left <= 0) return false;
      // One extra millisecond keeps poll from waking just before the deadline; for example, 0.0004
      // s left gives a 1 ms wait.
      wait_ms = int(left * 1000) + 1;
    }
    pollfd watch{fd, POLLIN, 0};
    const int ready = poll(&watch, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;  // the deadline is checked above
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // End of file (every holder of the write end has closed it) or a read error ends reading just
    // as an in-time finish would.
    if (got <= 0) return true;
    // Bytes beyond output_limit are still read and then dropped, so the child never blocks on a
    // full pipe. With a limit of 10 and 8 already kept, a 4096-byte read keeps 2.
    kept.append(buffer, size_t(std::min<size_t>(size_t(got), spec.output_limit - std::min(spec.output_limit, kept.size()))));
  }
}

// Waits for the child to end; false on the deadline.
bool wait_exit(pid_t pid, std::optional<Clock::time_point> deadline, int& status) {
  for (;;) {
    // Without a deadline waitpid blocks; with one it is polled every EXIT_POLL until the deadline.
    const pid_t done = waitpid(pid, &status, deadline ? WNOHANG : 0);
    if (done == pid) return true;
    // A waitpid error other than EINTR is treated as an exit, with status left as it was.
    if (done < 0 && errno != EINTR) return true;
    if (deadline && seconds_left(*deadline) <= 0) return false;
    if (deadline) std::this_thread::sleep_for(EXIT_POLL);
  }
}

}  // namespace

ChildRun run_child(const ChildSpec& spec) {
  std::vector<std::string> words{spec.program};
  words.insert(words.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> environment = merged_environment(spec.environment);
  std::vector<char*> argv = pointers(words), envp = pointers(environment);

  ChildRun run;
  int exec_error[2], output[2] = {-1, -1};
  if (pipe2(exec_error, O_CLOEXEC) != 0 || (spec.capture_output && pipe2(output, O_CLOEXEC) != 0)) {
    run.error = std::strerror(errno);
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) exec_child(argv.data(), envp.data(), output[1], exec_error[1]);
  close(exec_error[1]);
  if (output[1] >= 0) close(output[1]);
  int error = 0;
  // Blocks until exec succeeds, when the pipe closes empty, or fails, when the child writes its
  // errno. Only on failure does the read get all sizeof error bytes.
  const bool exec_failed = pid > 0 && read(exec_error[0], &error, sizeof error) == sizeof error;
  close(exec_error[0]);
  if (pid < 0 || exec_failed) {
    if (output[0] >= 0) close(output[0]);
    // Reaps the child that ended with _exit(127) after the failed exec.
    if (pid > 0) waitpid(pid, nullptr, 0);
    run.error = std::strerror(pid < 0 ? errno : error);
    return run;
  }
  run.started = true;
  std::optional<Clock::time_point> deadline;
  // Fractional seconds are allowed: 2.5 gives a deadline 2.5 s after this point, which is already
  // after the fork.
  if (spec.timeout_s) deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*spec.timeout_s));
  // One deadline spans both reading and waiting, so output and exit share a single time-out.
  bool in_time = output[0] < 0 || read_output(output[0], spec, deadline, run.output);
  if (output[0] >= 0) close(output[0]);
  int status = 0;
  in_time = in_time && wait_exit(pid, deadline, status);
  if (!in_time) {
    // A negative pid signals the group the child made with setpgid, so anything it started ends
    // too.
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    run.timed_out = true;
    return run;
  }
  run.exited = WIFEXITED(status);
  // exit_code stays 0 when a signal ended the child.
  run.exit_code = run.exited ? WEXITSTATUS(status) : 0;
  return run;
}

}  // namespace line
