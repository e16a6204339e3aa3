#include "sondel/option_conflicts.h"

#include <array>

#include "sondel/option_table.h"

namespace sondel_cli {

namespace {

bool sim(const CommandLine& c) { return c.args.flag("--sim"); }
// The modes that have slots: a run without a window, and the window's line page.
bool line_mode(const CommandLine& c) {
  return c.args.has("--chip-test") || (c.args.flag("--gui") && c.args.text("--chip_test_xml").value_or("") != "");
}

struct Conflict {
  bool (*applies)(const CommandLine&);
  const char* message;
};

constexpr std::array CONFLICTS = {
    Conflict{[](const CommandLine& c) { return sim(c) && c.args.has("--port"); },
             "--sim serves virtual chips in place of --port: give one of them"},
    Conflict{[](const CommandLine& c) { return sim(c) && c.args.has("--slots"); },
             "--sim serves virtual chips in place of --slots: give one of them"},
    Conflict{[](const CommandLine& c) { return c.sim_count > 1 && !line_mode(c); },
             "--sim N serves one virtual chip per slot: give it with --chip-test FILE or --gui --chip_test_xml FILE"},
};

// `--chip_test` reaches `--chip_test_xml` by the parser's prefix rule, while its writer meant
// `--chip-test`: without the window, an abbreviated window option is refused. Spelled out it
// keeps its documented meaning there, none.
std::optional<std::string> abbreviated_window_option(const CommandLine& c) {
  if (c.args.flag("--gui")) return std::nullopt;
  for (const std::string& word : c.words) {
    if (word == "--") break;
    const std::string name = word.substr(0, word.find('='));
    if (name.size() < 3 || name.rfind("--", 0) != 0) continue;
    for (const std::string& option : window_options())
      if (option != name && option.rfind(name, 0) == 0)
        return name + " is short for " + option + ", which only the window reads: give --gui with it" +
               (option == "--chip_test_xml" ? "; a chip test without a window is --chip-test FILE" : "");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> option_conflict(const CommandLine& line) {
  for (const Conflict& conflict : CONFLICTS)
    if (conflict.applies(line)) return conflict.message;
  return abbreviated_window_option(line);
}

}  // namespace sondel_cli
