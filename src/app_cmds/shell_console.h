#pragma once
// Console line input of the shell: GNU readline (history, command-name completion) when standard
// input is a terminal, plain line reads when it is a pipe or a file.
#include <optional>
#include <ostream>
#include <string>

namespace app_cmds {

// Shows `prompt` and reads one line from standard input; nothing at end of input. Without a
// terminal the prompt goes to `out`.
std::optional<std::string> console_read_line(const std::string& prompt, std::ostream& out);

}  // namespace app_cmds
