#pragma once
// The guard between the program and an outside program it runs (Unix). The guard is a forked
// copy of the program that starts the outside program and becomes the subreaper of everything
// that program starts, so a descendant that leaves the group or the session (setsid) is still
// found and ended. It ends the whole tree when the outside program exits, when it is asked to
// (SIGTERM: politely, then by force after a grace time) and when the program dies by any signal
// (the kernel tells it), so no descendant outlives the program.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace chip_test {

// What the guard tells the program through its report pipe, in one write.
struct GuardReport {
  enum Kind : int { EXEC_FAILED, ENDED } kind;
  int value;  // EXEC_FAILED: the errno of execve; ENDED: the wait status of the outside program
  uint32_t call = 0;  // a served guard's: the request it answers
};

// A served guard runs one outside program after another, for any thread of the program, so a
// call costs one process start, not two; it ends when its socket closes (the program is done
// with it, or died). Each request is this header, sent
// with two descriptors (the program's standard output and error) and followed by `size` bytes:
// the program's path, the folder it starts in, then its `argc` words and `envc` environment
// entries, each ended by a zero byte.
struct GuardRequest {
  enum Kind : uint32_t { RUN, STOP } kind;  // STOP: end the tree of call `call`, then report
  uint32_t call;
  double grace_s;  // between asking the tree to end and killing it
  uint32_t argc, envc, size;
};

struct GuardStart {
  const char* path;   // of the outside program
  char* const* argv;  // its words, the first its name
  char* const* envp;
  int output_fd;     // -1: the program's own standard output
  pid_t parent;      // the program
  int report_fd;     // the write end of the report pipe
  double grace_s;    // between asking the tree to end and killing it
};

// Runs in the child just forked, or in the guard program (sondel-guard); uses only calls that
// are safe in a fork. Never returns.
[[noreturn]] void run_guard(const GuardStart& start);

// Reads exactly `size` bytes; false at the end of the input or on an error. Safe in a fork.
bool read_fully(int fd, void* data, size_t size);

// The served guard, in the guard program: takes requests on `socket_fd` until it closes. Never
// returns.
[[noreturn]] void serve_guard(int socket_fd, pid_t parent);

}  // namespace chip_test
