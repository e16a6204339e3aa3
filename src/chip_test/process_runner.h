#pragma once
// Runs an outside program to its end, with a time-out and an abort that end its whole process
// tree. The program gets no console input; its output goes to our console. On Unix a guard
// process stands between us and the program (chip_test/process_guard.h): it ends every
// descendant, also one that left the group or the session, on a stop, a time-out, the program's
// own end and our death by any signal, so nothing the program started outlives us.
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace chip_test {

// Set in every call's environment, so what a call left in a session of its own is found and
// ended when its guard could not end it.
inline constexpr const char* ENV_CALL_MARK = "SONDEL_CALL";

struct ProcessLimits {
  double timeout_s = 600.0;    // past it the program is ended
  double kill_grace_s = 1.0;   // between asking the tree to end and killing it
};

enum class ProcessEnd {
  EXITED,       // exit_code holds its status
  NOT_STARTED,  // error says why
  CRASHED,      // ended by a signal it did not get from us
  TIMED_OUT,    // ended by us after the time-out
  ABORTED,      // ended by us on a stop request
  GUARD_LOST,   // its guard ended without a report (killed): how the program ended is unknown
};

struct ProcessOutcome {
  ProcessEnd end = ProcessEnd::NOT_STARTED;
  int exit_code = 0;
  std::string error;

  bool exited_with(int code) const { return end == ProcessEnd::EXITED && exit_code == code; }
};

// What a caller adds to a start: environment variables (added to the program's own, or
// replacing them) and a file descriptor that takes the program's standard output.
struct ProcessIo {
  std::vector<std::pair<std::string, std::string>> environment;
  int output_fd = -1;  // -1: our console
};

// The program as it will be started: a name with a '/' as given, else found on PATH. Nothing
// when there is no executable file there.
std::optional<std::string> find_program(const std::string& program);

// Starts `program` with `args` as separate arguments (no command shell) and waits for its end,
// the time-out or `stop`, whichever comes first.
ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args,
                           const ProcessLimits& limits, std::stop_token stop = {}, const ProcessIo& io = {});

}  // namespace chip_test
