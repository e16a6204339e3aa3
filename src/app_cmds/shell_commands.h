#pragma once
// The shell's command table, shared by the line interpreter and the console's completion.
#include <string>
#include <vector>

namespace app_cmds {

// Every shell command name, in alphabetical order.
std::vector<std::string> shell_command_names();

}  // namespace app_cmds
