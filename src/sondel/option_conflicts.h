#pragma once
// Options that contradict each other. Each would otherwise be settled quietly one way, and a
// script that kept one of them by mistake would run against something else than it names.
#include <optional>
#include <string>
#include <vector>

#include "app_cmds/option_parser.h"

namespace sondel_cli {

// What the user asked for, after the parser took it: the words as typed and `--sim N`'s count.
struct CommandLine {
  const ParsedArgs& args;
  const std::vector<std::string>& words;
  int sim_count = 0;
};

// The message of the first contradiction found, or nothing.
std::optional<std::string> option_conflict(const CommandLine& line);

}  // namespace sondel_cli
