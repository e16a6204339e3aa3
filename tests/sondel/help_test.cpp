// --help, the manual page and the command-line page name the same options, environment
// variables and exit statuses, so none of the three can fall behind the program.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/run_sondel.h"

namespace {

// Every match of the pattern's first group.
std::set<std::string> matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> found;
  const std::regex re(pattern, std::regex::multiline);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    found.insert((*it)[1]);
  return found;
}

// A help section's entries: the first word of each line indented by two blanks.
std::set<std::string> help_section(const std::string& help, const std::string& heading) {
  const size_t start = help.find("\n" + heading + ":\n");
  if (start == std::string::npos) return {};
  const size_t end = help.find("\n\n", start + 1);
  return matches(help.substr(start, end - start), R"(^  ([^ ,]+))");
}

// The table rows under a page's heading: what the page claims, not its prose.
std::string table_rows(const std::string& page, const std::string& heading) {
  const size_t start = page.find("## " + heading);
  if (start == std::string::npos) return "";
  std::istringstream section(page.substr(start, page.find("\n## ", start + 1) - start));
  std::string rows, line;
  while (std::getline(section, line))
    if (line.rfind("| ", 0) == 0) rows += line + "\n";
  return rows;
}

TEST(Help, NamesTheOptionsEnvironmentAndExitStatusesTheCommandLinePageLists) {
  const RunResult run = run_sondel({"--help"});
  ASSERT_EQ(run.status, 0);
  const std::string page = slurp(SONDEL_SOURCE_DIR "/docs/command-line.md");
  const std::string manual = slurp(SONDEL_MAN_DIR "/sondel.1");
  ASSERT_FALSE(page.empty());
  ASSERT_FALSE(manual.empty());

  std::set<std::string> help_options;
  for (const char* heading : {"options", "window options", "production line options"})
    for (const std::string& option : help_section(run.out, heading)) help_options.insert(option);
  const std::set<std::string> page_options = matches(table_rows(page, "Options"), R"(`(--[a-z_-]+))");
  EXPECT_EQ(help_options, page_options);
  for (const std::string& option : help_options) {
    std::string escaped;  // roff writes a dash as \-
    for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_TRUE(has(manual, "\\fB" + escaped + "\\fR")) << option << " is not in the manual page";
  }

  EXPECT_EQ(help_section(run.out, "environment variables"),
            matches(table_rows(page, "Environment variables"), R"(^\| `([A-Z_]+)`)"));
  // A row such as "130, 143" is one entry, named by its first status.
  EXPECT_EQ(help_section(run.out, "exit status"),
            matches(table_rows(page, "Exit statuses"), R"(^\| ([0-9]+)[0-9, ]* \|)"));
}

TEST(Help, VersionPrintsTheProgramAndItsVersion) {
  for (auto [program, expected] : {std::pair{SONDEL_BINARY, "sondel 1.6.16.10\n"},
                                   std::pair{SONDEL_CHIPSIM_BINARY, "sondel-chipsim 1.6.16.10\n"}}) {
    const std::string out = testing::TempDir() + "version_" + std::to_string(::getpid());
    const int raw = std::system((quote(program) + " --version >" + quote(out) + " 2>&1").c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 0) << program;
    EXPECT_EQ(slurp(out), expected) << program;
  }
}

}  // namespace
