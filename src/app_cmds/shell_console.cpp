#include "app_cmds/shell_console.h"

#include <unistd.h>

#include <cstdio>  // readline's headers need FILE
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <vector>

#include "app_cmds/shell_commands.h"

#include <readline/history.h>
#include <readline/readline.h>

namespace app_cmds {

namespace {

// readline asks for candidates one by one until it gets a null pointer.
char* next_command_name(const char* text, int state) {
  static std::vector<std::string> names;
  static size_t next = 0;
  if (state == 0) {
    names = shell_command_names();
    next = 0;
  }
  const std::string prefix(text);
  while (next < names.size()) {
    const std::string& name = names[next++];
    if (name.rfind(prefix, 0) == 0) return strdup(name.c_str());
  }
  return nullptr;
}

// Only the first word is a command name; after it nothing is offered, not even file names.
char** complete_command(const char* text, int start, int /*end*/) {
  rl_attempted_completion_over = 1;
  return start == 0 ? rl_completion_matches(text, next_command_name) : nullptr;
}

std::optional<std::string> read_terminal_line(const std::string& prompt, std::ostream& out) {
  static std::once_flag setup;
  std::call_once(setup, [] { rl_attempted_completion_function = complete_command; });
  rl_outstream = &out == &std::cerr ? stderr : stdout;  // a one-shot --json keeps standard output for its report
  char* raw = readline(prompt.c_str());
  if (!raw) {
    out << std::endl;  // leave the user's terminal on a fresh line
    return std::nullopt;
  }
  std::string line(raw);
  std::free(raw);
  if (!line.empty()) add_history(line.c_str());
  return line;
}

std::optional<std::string> read_plain_line(const std::string& prompt, std::ostream& out) {
  out << prompt << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::optional<std::string> console_read_line(const std::string& prompt, std::ostream& out) {
  if (::isatty(STDIN_FILENO) == 1) return read_terminal_line(prompt, out);
  return read_plain_line(prompt, out);
}

}  // namespace app_cmds
