/*
 * Splits a typed line into words and parses them against declared long options, then lays out
 * argparse-style usage and help. split_words handles quoting. OptionParser::parse fills every
 * integer and flag option with its default, then resolves each word through find by exact name or
 * unique prefix. ParsedArgs getters accept a name with or without its leading dashes. The
 * constructor puts the help option first, which find relies on for "-h", and usage_line and
 * help_text share the column limits below.
 */
#include "app_cmds/option_parser.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "ui_res/number_text.h"
#include "utility/text_wrap.h"

// Long options only; help laid out as Python's argparse does it, because the shell's users and
// their scripts know that layout.
namespace {

constexpr size_t HELP_WIDTH = 78;          // an 80-column terminal less argparse's margin
// The help column never starts further right than this; a longer invocation puts its help on the
// next line instead.
constexpr size_t MAX_HELP_POSITION = 24;
constexpr size_t OPTION_INDENT = 2;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// argparse's rule: a word that starts with a dash is an option, unless it is a lone dash, a
// negative number or contains a blank.
bool looks_like_option(const std::string& word) {
  if (word.size() < 2 || word[0] != '-' || word.find(' ') != std::string::npos) return false;
  // A dash followed only by digits and at most one dot, as in "-5" or "-0.5", is a number; "-."
  // and "-1.2.3" still count as options.
  const bool negative_number = word.find_first_not_of("0123456789.", 1) == std::string::npos &&
                               std::count(word.begin(), word.end(), '.') <= 1 && word != "-.";
  return !negative_number;
}

std::string join(const std::vector<std::string>& words, const std::string& separator) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : separator) + w;
  return text;
}

// argparse's greedy usage filling. The first line starts at column `first_start` (after the
// caller's prefix); the others are indented to column `indent`.
std::vector<std::string> fill_lines(const std::vector<std::string>& parts, size_t first_start, size_t indent) {
  std::vector<std::string> lines;
  std::vector<std::string> line;
  // column is the width of the line so far, prefix included. It starts one lower because every
  // part adds its size plus one blank: first_start 7 and a part "prog" give 11, the length of
  // "usage: prog".
  size_t column = first_start - 1;  // counts a blank before every part
  for (const auto& part : parts) {
    // The first part on a line is placed even when it alone passes HELP_WIDTH, so one overlong
    // part gets a line to itself.
    if (!line.empty() && column + 1 + part.size() > HELP_WIDTH) {
      // The first line has no indent because the caller writes its prefix before it.
      lines.push_back((lines.empty() ? "" : std::string(indent, ' ')) + join(line, " "));
      line.clear();
      column = indent - 1;
    }
    line.push_back(part);
    column += part.size() + 1;
  }
  if (!line.empty()) lines.push_back((lines.empty() ? "" : std::string(indent, ' ')) + join(line, " "));
  return lines;
}

std::string strip_dashes(const std::string& name) {
  const size_t start = name.find_first_not_of('-');
  // "--port" gives "port"; a name made only of dashes gives "".
  return start == std::string::npos ? "" : name.substr(start);
}

template <typename Map>
auto lookup(const Map& map, const std::string& name) {
  auto it = map.find(name);
  // So "port" and "--port" both find an entry stored as "--port".
  if (it == map.end()) it = map.find("--" + name);
  return it;
}

}  // namespace

// Returns nullopt for an unclosed quote or a trailing lone backslash. Outside quotes a backslash
// takes the next character as it is; inside single quotes nothing is special.
std::optional<std::vector<std::string>> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else word += c;
    } else if (quote == '"') {
      // Inside double quotes a backslash escapes only a quote or another backslash.
      if (c == '"') quote = 0;
      else if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) word += text[++i];
      else word += c;
    } else if (is_blank(c)) {
      // Runs of blanks end at most one word, so they never make empty words.
      if (in_word) words.push_back(word), word.clear(), in_word = false;
    } else {
      in_word = true;
      // Opening a quote starts a word, so '' alone gives an empty word, and a quote inside a word
      // joins with it: ab"c d" gives "abc d".
      if (c == '\'' || c == '"') quote = c;
      else if (c != '\\') word += c;
      else if (i + 1 < text.size()) word += text[++i];
      else return std::nullopt;  // nothing left to escape
    }
  }
  if (quote) return std::nullopt;
  if (in_word) words.push_back(word);
  return words;
}

// ---- ParsedArgs --------------------------------------------------------------------------------

int ParsedArgs::get_int(const std::string& name) const {
  auto it = lookup(ints, name);
  // For arguments from parse every declared integer option has an entry, so this throws only for a
  // name no add_int declared.
  if (it == ints.end()) throw std::out_of_range("no integer option " + name);
  return it->second;
}

bool ParsedArgs::flag(const std::string& name) const {
  auto it = lookup(flags, name);
  // An unknown name reads as an unset flag rather than throwing.
  return it != flags.end() && it->second;
}

std::optional<std::string> ParsedArgs::text(const std::string& name) const {
  auto it = lookup(texts, name);
  if (it == texts.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> ParsedArgs::texts_all(const std::string& name) const {
  auto it = lookup(text_lists, name);
  // Every value of a repeated text option, in order; text() gives only the last.
  return it == text_lists.end() ? std::vector<std::string>{} : it->second;
}

bool ParsedArgs::has(const std::string& name) const {
  // Declared integer and flag options are always present after parse, so has is true for them even
  // when not given; a text option counts only when it was given.
  return lookup(ints, name) != ints.end() || lookup(flags, name) != flags.end() ||
         lookup(texts, name) != texts.end();
}

// ---- OptionParser ------------------------------------------------------------------------------

struct OptionParser::Option {
  enum class Kind { HELP, INT, FLAG, TEXT };
  std::string name;
  Kind kind;
  std::vector<int> allowed;
  std::string metavar;
  int default_value = 0;
  std::string help;

  bool takes_value() const { return kind == Kind::INT || kind == Kind::TEXT; }
  // "--port PORT" for a text option, the bare name for a flag, and "-h, --help" for help.
  std::string invocation() const {
    if (kind == Kind::HELP) return "-h, --help";
    return takes_value() ? name + " " + metavar : name;
  }
  std::string usage_part() const { return kind == Kind::HELP ? "[-h]" : "[" + invocation() + "]"; }
};

OptionParser::OptionParser(std::string prog, std::string description, std::string epilog)
    : prog_(std::move(prog)), description_(std::move(description)), epilog_(std::move(epilog)) {
  // Must stay the first option: find returns options_.front() for "-h".
  options_.push_back({"--help", Option::Kind::HELP, {}, "", 0, "show this help message and exit"});
}
OptionParser::~OptionParser() = default;
OptionParser::OptionParser(const OptionParser&) = default;
OptionParser& OptionParser::operator=(const OptionParser&) = default;

OptionParser& OptionParser::add_int(const std::string& name, std::vector<int> allowed, std::string metavar,
                                    int default_value, std::string help) {
  // parse accepts only values in allowed; with an empty list every value is refused.
  options_.push_back({name, Option::Kind::INT, std::move(allowed), std::move(metavar), default_value, std::move(help)});
  return *this;
}

OptionParser& OptionParser::add_flag(const std::string& name, std::string help) {
  options_.push_back({name, Option::Kind::FLAG, {}, "", 0, std::move(help)});
  return *this;
}

OptionParser& OptionParser::add_text(const std::string& name, std::string help) {
  // The metavar comes from the name: "--port" shows as "PORT".
  options_.push_back({name, Option::Kind::TEXT, {}, upper(strip_dashes(name)), 0, std::move(help)});
  return *this;
}

const std::vector<int>& OptionParser::allowed(const std::string& name) const {
  for (const auto& option : options_)
    if (option.name == name || option.name == "--" + name) return option.allowed;
  throw std::out_of_range("no option " + name);
}

// An exact name wins; otherwise the prefix must fit exactly one option. "-h" is the only short
// option.
const OptionParser::Option* OptionParser::find(const std::string& name_or_prefix, std::string* error) const {
  if (name_or_prefix == "-h") return &options_.front();
  // Any other single-dash word gives nullptr with no error, so parse treats it as unrecognised.
  if (name_or_prefix.rfind("--", 0) != 0) return nullptr;
  std::vector<const Option*> matches;
  for (const auto& option : options_) {
    if (option.name == name_or_prefix) return &option;
    // An exact name returns at once even if other options share it as a prefix; otherwise "--po"
    // with "--port" and "--power" declared collects both and is ambiguous.
    if (option.name.rfind(name_or_prefix, 0) == 0) matches.push_back(&option);
  }
  if (matches.size() == 1) return matches.front();
  // Without an error pointer an ambiguous prefix is reported only as no match.
  if (matches.size() > 1 && error) {
    std::vector<std::string> names;
    for (const Option* m : matches) names.push_back(m->name);
    *error = "ambiguous option: " + name_or_prefix + " could match " + join(names, ", ");
  }
  return nullptr;
}

namespace {

std::string choices_text(const std::vector<int>& allowed) {
  std::vector<std::string> values;
  for (int v : allowed) values.push_back(std::to_string(v));
  return join(values, ", ");
}

}  // namespace

// Asking for help returns nullopt with the error left empty, which tells the caller apart from a
// real failure.
std::optional<ParsedArgs> OptionParser::parse(const std::vector<std::string>& words, std::string* error) const {
  std::string ignored;
  // Pointing why at a local when the caller passes none lets find still report ambiguity, so the
  // check below always works.
  std::string& why = error ? *error : ignored;
  why.clear();
  auto fail = [&](const Option& option, const std::string& message) {
    why = "argument " + option.name + ": " + message;
    return std::nullopt;
  };

  ParsedArgs args;
  // Defaults go in first so a given value overwrites them and an absent one still reads back.
  for (const auto& option : options_) {
    if (option.kind == Option::Kind::INT) args.ints[option.name] = option.default_value;
    if (option.kind == Option::Kind::FLAG) args.flags[option.name] = false;
  }
  std::vector<std::string> unrecognised;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {  // end of options: whatever follows is a stray word
      unrecognised.insert(unrecognised.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    // Stray words, negative numbers among them, are gathered and reported after every option, so
    // an option error is reported first.
    if (!looks_like_option(word)) {
      unrecognised.push_back(word);
      continue;
    }
    // "--port=COM3" splits at the first '=', and the part before it may be a prefix.
    const size_t equals = word.find('=');
    const Option* option = find(word.substr(0, equals), &why);
    // why is set here only by an ambiguous prefix.
    if (!why.empty()) return std::nullopt;
    if (!option) {
      unrecognised.push_back(word);
      continue;
    }
    if (!option->takes_value()) {
      if (equals != std::string::npos)
        return fail(*option, "ignored explicit argument '" + word.substr(equals + 1) + "'");
      if (option->kind == Option::Kind::HELP) return std::nullopt;
      args.flags[option->name] = true;
      continue;
    }
    std::string value;
    if (equals != std::string::npos) value = word.substr(equals + 1);
    else if (i + 1 < words.size() && !looks_like_option(words[i + 1])) value = words[++i];
    else return fail(*option, "expected one argument");

    if (option->kind == Option::Kind::TEXT) {
      args.texts[option->name] = value;
      args.text_lists[option->name].push_back(value);
      continue;
    }
    // A value that is not a whole number is refused before the choice check.
    const std::optional<int64_t> number = parse_whole_number(value);
    if (!number) return fail(*option, "invalid int value: '" + value + "'");
    const auto chosen = std::find(option->allowed.begin(), option->allowed.end(), *number);
    // With allowed {1, 2}, "3" gives "invalid choice: 3 (choose from 1, 2)".
    if (chosen == option->allowed.end())
      return fail(*option, "invalid choice: " + std::to_string(*number) + " (choose from " +
                               choices_text(option->allowed) + ")");
    args.ints[option->name] = *chosen;
  }
  if (!unrecognised.empty()) {
    why = "unrecognized arguments: " + join(unrecognised, " ");
    return std::nullopt;
  }
  return args;
}

// ---- Help ------------------------------------------------------------------------------------

std::string OptionParser::usage_line() const {
  const std::string prefix = "usage: ";
  std::vector<std::string> parts;
  for (const auto& option : options_) parts.push_back(option.usage_part());

  const std::string one_line = prog_ + " " + join(parts, " ");
  // Everything fits after "usage: " on one line of 78 columns.
  if (prefix.size() + one_line.size() <= HELP_WIDTH) return prefix + one_line;
  // Continuation lines line up under the first option; a long program name gets a line of
  // its own.
  if (prefix.size() + prog_.size() <= HELP_WIDTH * 3 / 4) {
    parts.insert(parts.begin(), prog_);
    return prefix + join(fill_lines(parts, prefix.size(), prefix.size() + prog_.size() + 1), "\n");
  }
  const std::string indent(prefix.size(), ' ');
  // A long program name stands alone and the options follow, indented 7 columns under it.
  return prefix + prog_ + "\n" + indent + join(fill_lines(parts, prefix.size(), prefix.size()), "\n");
}

std::string OptionParser::help_text() const {
  size_t longest = 0;
  for (const auto& option : options_) longest = std::max(longest, option.invocation().size() + OPTION_INDENT);
  // Help starts two columns after the longest invocation and its indent, capped at 24: with only
  // "-h, --help" (10) the position is 14.
  const size_t help_position = std::min(longest + 2, MAX_HELP_POSITION);
  // help_position is at most 24, so help text wraps at 54 columns or more here.
  const size_t help_width = std::max<size_t>(HELP_WIDTH - help_position, 11);
  // The invocation must leave two blanks before the help column: with position 14 it may be 10
  // wide, exactly "-h, --help".
  const size_t invocation_width = help_position - OPTION_INDENT - 2;
  const std::string help_indent(help_position, ' ');

  std::ostringstream out;
  out << usage_line() << "\n\n";
  if (!description_.empty()) out << join(wrap_text(description_, HELP_WIDTH), "\n") << "\n\n";
  out << "options:\n";
  for (const auto& option : options_) {
    std::string line = std::string(OPTION_INDENT, ' ') + option.invocation();
    const std::vector<std::string> help = wrap_text(option.help, help_width);
    if (help.empty()) {
      // An option whose help wraps to no lines prints its invocation alone.
      out << line << "\n";
      continue;
    }
    // A long invocation gets a line of its own and its help starts below it.
    if (line.size() - OPTION_INDENT <= invocation_width) line.resize(help_position, ' ');
    else out << line << "\n", line = help_indent;
    out << line << help.front() << "\n";
    for (size_t i = 1; i < help.size(); ++i) out << help_indent << help[i] << "\n";
  }
  // The epilog comes last, after a blank line, wrapped like the description.
  if (!epilog_.empty()) out << "\n" << join(wrap_text(epilog_, HELP_WIDTH), "\n") << "\n";
  return out.str();
}
