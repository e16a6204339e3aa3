#pragma once
// Starting a helper program for a slot: separate arguments, never a shell, extra environment
// variables, a time-out after which its whole process group is ended, and optionally the first
// bytes of its output. The child ends with the program (it gets SIGKILL when its parent dies).
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace line {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct ChildSpec {
  std::string program;
  std::vector<std::string> args;
  Environment environment;              // added to (or replacing in) the program's own
  std::optional<double> timeout_s;      // none: wait as long as it takes
  bool capture_output = false;          // else its output goes to the program's console
  size_t output_limit = 64 * 1024;      // what is kept of a captured output; the rest is read and dropped
};

struct ChildRun {
  bool started = false;
  bool exited = false;      // ended by exiting (not by a signal, nor by the time-out)
  bool timed_out = false;
  int exit_code = 0;
  std::string output;       // captured output, at most output_limit bytes
  std::string error;        // why it could not be started
};

ChildRun run_child(const ChildSpec& spec);

}  // namespace line
