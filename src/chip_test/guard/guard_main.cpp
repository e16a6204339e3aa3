// The guard as a small program of its own, started by posix_spawn: a fork of the whole program
// would copy its page tables and make every page it writes copy-on-write while the outside
// program runs, which costs a line of slots more processor time than the programs themselves.
//
//   sondel-guard REPORT_FD PARENT_PID GRACE_S PATH NAME [ARG...]   one program, then ends
//   sondel-guard --serve SOCKET_FD PARENT_PID                       programs one after another
//
// REPORT_FD is the write end of the report pipe; the standard output is already the outside
// program's; the environment is passed on as it is. SOCKET_FD takes a served guard's requests
// and gives its reports (chip_test/process_guard.h).
#include <fcntl.h>

#include <cstdlib>
#include <cstring>

#include "chip_test/process_guard.h"

extern char** environ;

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--serve") == 0) {
    const long socket_fd = std::strtol(argv[2], nullptr, 10);
    fcntl(int(socket_fd), F_SETFD, FD_CLOEXEC);  // the guard's alone, not the outside programs'
    chip_test::serve_guard(int(socket_fd), pid_t(std::strtol(argv[3], nullptr, 10)));
  }
  constexpr int PATH = 4, FIRST_PROGRAM_WORD = 5;
  if (argc <= FIRST_PROGRAM_WORD) return 127;
  const long report_fd = std::strtol(argv[1], nullptr, 10);
  const long parent = std::strtol(argv[2], nullptr, 10);
  const double grace_s = std::strtod(argv[3], nullptr);
  fcntl(int(report_fd), F_SETFD, FD_CLOEXEC);  // the guard's alone, not the outside program's
  const chip_test::GuardStart start{argv[PATH], argv + FIRST_PROGRAM_WORD, environ, -1,
                                    pid_t(parent), int(report_fd), grace_s};
  chip_test::run_guard(start);
}
