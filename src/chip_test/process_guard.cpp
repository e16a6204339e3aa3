#include "chip_test/process_guard.h"

#ifdef __unix__
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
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
#include <cstring>
#include <initializer_list>

// Everything here runs in a forked copy of a program with many threads: no allocation, no
// locks, no stdio, only system calls.
namespace chip_test {

namespace {

constexpr int PARENT_DIED = SIGUSR1;  // what the kernel sends the guard when the program dies
constexpr int WATCHED[] = {SIGCHLD, SIGTERM, PARENT_DIED};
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

// Waits only for SIGCHLD: a request to end the guard stays pending for the guard's own wait.
void wait_for_child_end(long ns) {
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  const timespec wait{0, ns};
  sigtimedwait(&child, nullptr, &wait);
}

// Asks the whole tree to end, then kills what is left after the grace time.
void end_tree(double grace_s) {
  // Every descendant hangs below a child of the guard (orphans come to it), so with no child
  // left there is nothing to end, and no look at every process on the machine to find that.
  if (!reap()) return;
  if (grace_s > 0) {
    signal_tree(SIGTERM);
    const double deadline = now_s() + grace_s;
    while (reap() && now_s() < deadline) wait_for_child_end(REAP_POLL_NS);
  }
  while (reap()) {
    signal_tree(SIGKILL);
    wait_for_child_end(REAP_POLL_NS);
  }
}

[[noreturn]] void report_and_exit(int report_fd, GuardReport report) {
  (void)!write(report_fd, &report, sizeof report);
  _exit(0);
}

// What the guard's child needs to become the outside program.
struct ProgramStart {
  const char* path;
  char* const* argv;
  char* const* envp;
  int output_fd;    // -1: the guard's own standard output
  int error_fd;     // -1: the guard's own standard error
  const char* cwd;  // nullptr: the guard's own folder
};

[[noreturn]] void become_program(const ProgramStart& program, int exec_error) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
#ifdef __linux__
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // a guard killed by force takes its program along
#endif
  const int null = open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, STDIN_FILENO);
  if (program.output_fd >= 0) dup2(program.output_fd, STDOUT_FILENO);
  if (program.error_fd >= 0) dup2(program.error_fd, STDERR_FILENO);
  if (!program.cwd || chdir(program.cwd) == 0) execve(program.path, program.argv, program.envp);
  const int error = errno;
  (void)!write(exec_error, &error, sizeof error);
  _exit(127);
}

// Starts the outside program below the guard: 0, or the errno that kept it from starting.
int start_program(const ProgramStart& program) {
  int exec_error[2];
  if (pipe2(exec_error, O_CLOEXEC) != 0) return errno;
  program_ended = false;
  program_pid = vfork();  // the guard has one thread, and the child only sets itself up and execs
  if (program_pid == 0) become_program(program, exec_error[1]);
  const int fork_error = errno;
  close(exec_error[1]);
  int error = program_pid < 0 ? fork_error : 0;
  ssize_t got = 0;
  while (program_pid > 0 && (got = read(exec_error[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(exec_error[0]);
  return program_pid < 0 || got == sizeof error ? error : 0;
}

// Blocks the signals the guard waits for, with their default handling (an ignored signal would
// never reach a wait: an ignored SIGCHLD is not even sent), and makes it the subreaper of what
// it starts. A guard of one call is told of the end of the thread that started it, which waits
// for the guard, so only a dying program sends it. False when the program died before that.
bool become_guard(const sigset_t& watched, pid_t parent, bool told_of_thread_end) {
  setpgid(0, 0);
  sigprocmask(SIG_SETMASK, &watched, nullptr);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int signal : WATCHED) sigaction(signal, &plain, nullptr);
#ifdef __linux__
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  if (told_of_thread_end) prctl(PR_SET_PDEATHSIG, PARENT_DIED);
#endif
  return getppid() == parent;
}

sigset_t guard_signals() {
  sigset_t watched;
  sigemptyset(&watched);
  for (int signal : WATCHED) sigaddset(&watched, signal);
  return watched;
}

}  // namespace

bool read_fully(int fd, void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = read(fd, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= size_t(got);
  }
  return true;
}

void run_guard(const GuardStart& start) {
  const sigset_t watched = guard_signals();
  if (!become_guard(watched, start.parent, true)) _exit(127);  // the program died before it was told
  const int error = start_program({start.path, start.argv, start.envp, start.output_fd, -1, nullptr});
  if (error != 0) {
    end_tree(0);
    report_and_exit(start.report_fd, {GuardReport::EXEC_FAILED, error});
  }

  for (;;) {
    const int signal = sigwaitinfo(&watched, nullptr);
    if (signal == PARENT_DIED) {
      end_tree(0);  // nobody waits for a polite end
      _exit(0);
    }
    if (signal == SIGTERM) {
      end_tree(start.grace_s);
      break;
    }
    if (signal == SIGCHLD) {
      reap();
      // What the program left running ends with its call.
      if (program_ended) {
        end_tree(start.grace_s);
        break;
      }
    }
  }
  report_and_exit(start.report_fd, {GuardReport::ENDED, program_status});
}

namespace {

// A served guard's buffers; as the rest of the guard, it allocates nothing.
constexpr size_t MAX_REQUEST_BYTES = size_t(4) << 20;  // well past what an exec takes
constexpr size_t MAX_WORDS = size_t(1) << 16;
char request_bytes[MAX_REQUEST_BYTES];
char* request_words[MAX_WORDS + 2];  // the words, then the environment, each list ended by a null

void close_all(int (&fds)[2]) {
  for (int& fd : fds)
    if (fd >= 0) close(fd), fd = -1;
}

// One request and the descriptors sent with it; false once the socket has closed.
bool receive(int socket_fd, GuardRequest& request, int (&streams)[2]) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof streams)];
  iovec part{&request, sizeof request};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  while ((got = recvmsg(socket_fd, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (got <= 0) return false;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
      const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(header) + i * sizeof fd, sizeof fd);
        if (i < 2) streams[i] = fd;
        else close(fd);
      }
    }
  return read_fully(socket_fd, reinterpret_cast<char*>(&request) + got, sizeof request - size_t(got));
}

void send_report(int socket_fd, GuardReport report) { (void)!send(socket_fd, &report, sizeof report, MSG_NOSIGNAL); }

// The request's words laid out for an exec: 0, or why they cannot be.
int take_words(int socket_fd, const GuardRequest& request, ProgramStart& program) {
  if (request.size > MAX_REQUEST_BYTES) {
    for (uint32_t left = request.size; left > 0;) {  // read past it, so the next request is found
      const uint32_t part = left < MAX_REQUEST_BYTES ? left : uint32_t(MAX_REQUEST_BYTES);
      if (!read_fully(socket_fd, request_bytes, part)) return EPIPE;
      left -= part;
    }
    return E2BIG;
  }
  if (!read_fully(socket_fd, request_bytes, request.size)) return EPIPE;
  const size_t wanted = 2 + size_t(request.argc) + size_t(request.envc);
  if (request.argc == 0) return EINVAL;
  if (wanted > MAX_WORDS) return E2BIG;
  size_t found = 0;
  char* texts[2] = {};
  for (size_t at = 0, start = 0; at < request.size && found < wanted; ++at) {
    if (request_bytes[at] != '\0') continue;
    char* word = request_bytes + start;
    if (found < 2) texts[found] = word;
    else if (const size_t index = found - 2; index < request.argc) request_words[index] = word;
    else request_words[index + 1] = word;  // past the null that ends the words
    ++found;
    start = at + 1;
  }
  if (found != wanted) return EINVAL;
  request_words[request.argc] = nullptr;
  request_words[request.argc + 1 + request.envc] = nullptr;
  program = {texts[0], request_words, request_words + request.argc + 1, -1, -1, *texts[1] ? texts[1] : nullptr};
  return 0;
}

}  // namespace

void serve_guard(int socket_fd, pid_t parent) {
  const sigset_t watched = guard_signals();
  // Not told of the starting thread's end: it serves any thread. The program's death closes
  // the socket, and that ends the guard just as well.
  if (!become_guard(watched, parent, false)) _exit(127);
  // A long-lived guard keeps no copy of what the program had open when it started (a pipe's
  // reader would never see its end); each program gets its streams with its request.
  if (socket_fd > STDERR_FILENO + 1) close_range(STDERR_FILENO + 1, unsigned(socket_fd) - 1, 0);
  close_range(unsigned(socket_fd) + 1, ~0U, 0);
  const int signals = signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) _exit(127);
  bool running = false;
  GuardRequest call{};
  auto finish_call = [&] {
    end_tree(call.grace_s);  // what the program left running ends with its call
    send_report(socket_fd, {GuardReport::ENDED, program_status, call.call});
    running = false;
  };
  for (;;) {
    pollfd watched_fds[] = {{socket_fd, POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(watched_fds, 2, -1) < 0 && errno != EINTR) break;
    bool ending = false;
    signalfd_siginfo info;
    while (read(signals, &info, sizeof info) == sizeof info) {
      if (int(info.ssi_signo) == SIGTERM && running) finish_call();
      ending |= int(info.ssi_signo) == SIGTERM;
    }
    if (ending) break;
    reap();
    if (running && program_ended) finish_call();
    if (!(watched_fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    GuardRequest request{};
    int streams[2] = {-1, -1};
    // Closed: the program is done with its guard, or died (nobody waits for a polite end).
    if (!receive(socket_fd, request, streams)) break;
    if (request.kind == GuardRequest::STOP) {
      if (running && request.call == call.call) finish_call();
      close_all(streams);
      continue;
    }
    ProgramStart program{};
    int error = take_words(socket_fd, request, program);
    if (error == EPIPE) break;
    if (error == 0 && running) error = EBUSY;
    if (error == 0) {
      program.output_fd = streams[0];
      program.error_fd = streams[1];
      error = start_program(program);
      if (error != 0) end_tree(0);
    }
    close_all(streams);  // the program has its own copies: a pipe's reader sees its end with theirs
    if (error != 0) {
      send_report(socket_fd, {GuardReport::EXEC_FAILED, error, request.call});
      continue;
    }
    call = request;
    running = true;
  }
  end_tree(0);
  _exit(0);
}
}  // namespace chip_test

#endif  // __unix__
