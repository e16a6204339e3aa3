#include "chip_test/process_guard.h"

#ifdef __unix__
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>

// Everything here runs in a forked copy of a program with many threads: no allocation, no
// locks, no stdio, only system calls.
namespace chip_test {

namespace {

constexpr int PARENT_DIED = SIGUSR1;  // what the kernel sends the guard when the program dies
constexpr long REAP_POLL_NS = 10'000'000;
constexpr size_t MAX_PROCESSES = 1 << 16;

struct Process {
  pid_t pid, parent;
};
Process processes[MAX_PROCESSES];  // only the guard's own copy is ever written
pid_t tree[MAX_PROCESSES];

pid_t program_pid = 0;
int program_status = 0;
bool program_ended = false;

double now_s() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

bool parse_pid(const char* text, pid_t& pid) {
  pid = 0;
  if (!*text) return false;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return false;
    pid = pid * 10 + (*text - '0');
  }
  return true;
}

// The parent in /proc/PID/stat: the fourth field, after the name in parentheses (which may hold
// anything, so the last ')' ends it).
bool read_parent(pid_t pid, pid_t& parent) {
  char path[32] = "/proc/";
  char digits[16];
  int n = 0;
  for (pid_t p = pid; p > 0; p /= 10) digits[n++] = char('0' + p % 10);
  size_t at = 6;
  while (n > 0) path[at++] = digits[--n];
  for (const char* rest = "/stat"; *rest;) path[at++] = *rest++;
  path[at] = '\0';
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char stat[512];
  const ssize_t got = read(fd, stat, sizeof stat - 1);
  close(fd);
  if (got <= 0) return false;
  const char* close_paren = nullptr;
  for (ssize_t i = 0; i < got; ++i)
    if (stat[i] == ')') close_paren = stat + i;
  if (!close_paren || close_paren + 4 >= stat + got) return false;
  const char* field = close_paren + 4;  // ") S " then the parent
  parent = 0;
  for (; field < stat + got && *field >= '0' && *field <= '9'; ++field) parent = parent * 10 + (*field - '0');
  return true;
}

// Every process now below the guard, by one look at /proc.
size_t find_descendants() {
  const int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  size_t count = 0;
  alignas(8) char buffer[8192];
  for (;;) {
    const long got = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      pid_t pid = 0, parent = 0;
      if (count < MAX_PROCESSES && parse_pid(entry->d_name, pid) && read_parent(pid, parent))
        processes[count++] = {pid, parent};
    }
  }
  close(dir);
  size_t found = 0;
  const pid_t self = getpid();
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t i = 0; i < count; ++i) {
      bool below = processes[i].parent == self;
      for (size_t j = 0; !below && j < found; ++j) below = tree[j] == processes[i].parent;
      bool known = false;
      for (size_t j = 0; !known && j < found; ++j) known = tree[j] == processes[i].pid;
      if (below && !known) {
        tree[found++] = processes[i].pid;
        grew = true;
      }
    }
  }
  return found;
}

void signal_tree(int signal) {
  const size_t found = find_descendants();
  for (size_t i = 0; i < found; ++i) kill(tree[i], signal);
}

// Reaps whatever has ended (orphans come to the guard as their subreaper); false once the
// guard has no child left, so nothing is left below it.
bool reap() {
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      if (pid == program_pid) {
        program_status = status;
        program_ended = true;
      }
      continue;
    }
    return !(pid < 0 && errno == ECHILD);
  }
}

void wait_for_child_end(const sigset_t& watched, long ns) {
  const timespec wait{0, ns};
  sigtimedwait(&watched, nullptr, &wait);
}

// Asks the whole tree to end, then kills what is left after the grace time.
void end_tree(const sigset_t& watched, double grace_s) {
  // Every descendant hangs below a child of the guard (orphans come to it), so with no child
  // left there is nothing to end, and no look at every process on the machine to find that.
  if (!reap()) return;
  if (grace_s > 0) {
    signal_tree(SIGTERM);
    const double deadline = now_s() + grace_s;
    while (reap() && now_s() < deadline) wait_for_child_end(watched, REAP_POLL_NS);
  }
  while (reap()) {
    signal_tree(SIGKILL);
    wait_for_child_end(watched, REAP_POLL_NS);
  }
}

[[noreturn]] void report_and_exit(int report_fd, GuardReport report) {
  (void)!write(report_fd, &report, sizeof report);
  _exit(0);
}

[[noreturn]] void become_program(const GuardStart& start, int exec_error) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
#ifdef __linux__
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // a guard killed by force takes its program along
#endif
  const int null = open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, STDIN_FILENO);
  if (start.output_fd >= 0) dup2(start.output_fd, STDOUT_FILENO);
  execve(start.path, start.argv, start.envp);
  const int error = errno;
  (void)!write(exec_error, &error, sizeof error);
  _exit(127);
}

}  // namespace

void run_guard(const GuardStart& start) {
  setpgid(0, 0);
  sigset_t watched;
  sigemptyset(&watched);
  constexpr int WATCHED[] = {SIGCHLD, SIGTERM, PARENT_DIED};
  for (int signal : WATCHED) sigaddset(&watched, signal);
  sigprocmask(SIG_SETMASK, &watched, nullptr);
  // An ignored signal would never reach the wait below (an ignored SIGCHLD is not even sent).
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int signal : WATCHED) sigaction(signal, &plain, nullptr);
#ifdef __linux__
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Sent when the starting thread ends; that thread waits for the guard, so only a dying
  // program sends it.
  prctl(PR_SET_PDEATHSIG, PARENT_DIED);
#endif
  if (getppid() != start.parent) _exit(127);  // the program died before the line above

  int exec_error[2];
  if (pipe2(exec_error, O_CLOEXEC) != 0) report_and_exit(start.report_fd, {GuardReport::EXEC_FAILED, errno});
  program_pid = vfork();  // the guard has one thread, and the child only sets itself up and execs
  if (program_pid == 0) become_program(start, exec_error[1]);
  if (program_pid < 0) report_and_exit(start.report_fd, {GuardReport::EXEC_FAILED, errno});
  close(exec_error[1]);
  int error = 0;
  ssize_t got;
  while ((got = read(exec_error[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(exec_error[0]);
  if (got == sizeof error) {
    end_tree(watched, 0);
    report_and_exit(start.report_fd, {GuardReport::EXEC_FAILED, error});
  }

  for (;;) {
    const int signal = sigwaitinfo(&watched, nullptr);
    if (signal == PARENT_DIED) {
      end_tree(watched, 0);  // nobody waits for a polite end
      _exit(0);
    }
    if (signal == SIGTERM) {
      end_tree(watched, start.grace_s);
      break;
    }
    if (signal == SIGCHLD) {
      reap();
      // What the program left running ends with its call.
      if (program_ended) {
        end_tree(watched, start.grace_s);
        break;
      }
    }
  }
  report_and_exit(start.report_fd, {GuardReport::ENDED, program_status});
}

}  // namespace chip_test

#endif  // __unix__
