#pragma once
// The guard between the program and an outside program it runs (Unix). The guard is a forked
// copy of the program that starts the outside program and becomes the subreaper of everything
// that program starts, so a descendant that leaves the group or the session (setsid) is still
// found and ended. It ends the whole tree when the outside program exits, when it is asked to
// (SIGTERM: politely, then by force after a grace time) and when the program dies by any signal
// (the kernel tells it), so no descendant outlives the program.
#include <sys/types.h>

namespace chip_test {

// What the guard tells the program through its report pipe, in one write.
struct GuardReport {
  enum Kind : int { EXEC_FAILED, ENDED } kind;
  int value;  // EXEC_FAILED: the errno of execve; ENDED: the wait status of the outside program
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

}  // namespace chip_test
