#pragma once
// A program's command line described once, as data: its options grouped by what they serve,
// the environment variables it reads and the exit statuses it gives. `--help` and the manual
// page are both rendered from it, so neither can leave an option out.
#include <span>
#include <string>

struct OptionDoc {
  enum class Kind { FLAG, VALUE };
  const char* name;      // with its dashes: "--port"
  Kind kind;
  const char* argument;  // placeholder shown after the name ("PORT", "[N]"); empty for none
  const char* help;
  const char* section;   // options of one section are listed together, in table order
};

struct NamedText {
  const char* name;  // an environment variable, an exit status or a file
  const char* text;
};

struct ProgramDoc {
  const char* name;         // "sondel"
  const char* summary;      // one line for the manual's NAME section
  std::string description;  // the paragraph under the usage line
  const char* overview;     // the manual's DESCRIPTION: what the program is for
  std::span<const OptionDoc> options;
  std::span<const NamedText> environment;
  std::span<const NamedText> exit_statuses;
  std::span<const NamedText> files;
  const char* see_also;     // "sondel-chipsim(1)"; empty for none
};

// The usage lines that head the help, also printed after a usage error.
std::string render_usage(const ProgramDoc& doc);
// usage line, description, options by section, environment, exit statuses: for a terminal.
std::string render_help(const ProgramDoc& doc);
// The same content as a roff manual page, section 1.
std::string render_man_page(const ProgramDoc& doc, const std::string& version);
