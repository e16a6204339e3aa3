#pragma once
// The shell's option parsers: long options with unique-prefix matching, `--opt value` and
// `--opt=value`, the last occurrence wins, integer choices, flags and free text, and a help
// text laid out the way command-line users expect.
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// POSIX-shell word splitting: blanks separate, quotes group, backslash escapes. Nothing for an
// unbalanced quote or a trailing backslash.
std::optional<std::vector<std::string>> split_words(const std::string& text);

class ParsedArgs {
 public:
  int get_int(const std::string& name) const;                     // default when absent
  bool flag(const std::string& name) const;
  std::optional<std::string> text(const std::string& name) const;  // absent: nothing
  // Every value a repeated text option was given, in order (text() gives the last).
  std::vector<std::string> texts_all(const std::string& name) const;
  bool has(const std::string& name) const;

  std::map<std::string, int> ints;
  std::map<std::string, bool> flags;
  std::map<std::string, std::string> texts;
  std::map<std::string, std::vector<std::string>> text_lists;
};

class OptionParser {
 public:
  OptionParser(std::string prog, std::string description, std::string epilog = "");

  // `name` includes its dashes ("--chan"). `allowed` lists every accepted value.
  OptionParser& add_int(const std::string& name, std::vector<int> allowed, std::string metavar,
                        int default_value, std::string help);
  OptionParser& add_flag(const std::string& name, std::string help);
  OptionParser& add_text(const std::string& name, std::string help);

  // Nothing on any failure and on -h/--help; `error` then says why (empty for help).
  std::optional<ParsedArgs> parse(const std::vector<std::string>& words, std::string* error = nullptr) const;
  std::string help_text() const;
  std::string usage_line() const;
  const std::string& prog() const { return prog_; }

  // The allowed values of an integer option (for the window's lists and tests).
  const std::vector<int>& allowed(const std::string& name) const;

 private:
  struct Option;
  const Option* find(const std::string& name_or_prefix, std::string* error) const;
  std::string prog_, description_, epilog_;
  std::vector<Option> options_;

 public:
  ~OptionParser();
  OptionParser(const OptionParser&);
  OptionParser& operator=(const OptionParser&);
};
