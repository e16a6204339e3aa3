#include "app_cmds/shell_console.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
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

volatile std::sig_atomic_t g_interrupted = 0;

void note_interrupt(int) { g_interrupted = 1; }

// Ctrl-C at the prompt drops what was typed and gives a new prompt, as a shell does. Readline
// calls this outside the handler once its own handling of the signal is done.
int fresh_prompt_after_interrupt() {
  if (!g_interrupted) return 0;
  g_interrupted = 0;
  rl_replace_line("", 0);
  rl_crlf();
  rl_on_new_line();
  rl_redisplay();
  return 0;
}

// From the first prompt on, Ctrl-C no longer ends the program: at the prompt it gives a new one,
// and a command that can be stopped (a sweep) watches for it while it runs.
void set_up_terminal() {
  rl_attempted_completion_function = complete_command;
  rl_signal_event_hook = fresh_prompt_after_interrupt;
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

std::optional<std::string> read_terminal_line(const std::string& prompt, std::ostream& out) {
  static std::once_flag setup;
  std::call_once(setup, set_up_terminal);
  g_interrupted = 0;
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
