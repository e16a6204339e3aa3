/*
 * Renders a ProgramDoc two ways. As help text, every term sits in a column shared by all lists,
 * and its text is wrapped to the remaining width. As a roff page, it is built from the same fields
 * with each text escaped. Sections come from the options themselves, in order of first appearance,
 * and each section gathers its options in table order.
 */
#include "utility/program_doc.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "utility/text_wrap.h"

namespace {

constexpr size_t HELP_WIDTH = 78;
constexpr size_t INDENT = 2;
constexpr size_t MAX_TERM_WIDTH = 26;  // longer option invocations get a line of their own

std::string invocation(const OptionDoc& option) {
  const std::string argument = option.argument;
  return std::string(option.name) + (argument.empty() ? "" : " " + argument);
}

// Sections in the order of their first option.
std::vector<std::string> sections(const ProgramDoc& doc) {
  std::vector<std::string> names;
  for (const OptionDoc& option : doc.options)
    if (std::find(names.begin(), names.end(), option.section) == names.end()) names.push_back(option.section);
  return names;
}

// "  term      text wrapped under itself"
void term_lines(std::ostream& out, const std::string& term, const std::string& text, size_t text_column) {
  std::string line = std::string(INDENT, ' ') + term;
  const std::vector<std::string> wrapped = wrap_text(text, HELP_WIDTH - text_column);
  // A term too wide for the column leaves no two-space gap, so it gets its own line and its text
  // starts on the next line, indented to the column.
  if (line.size() + 2 > text_column) out << line << "\n", line.clear();
  line.resize(text_column, ' ');
  for (size_t i = 0; i < wrapped.size(); ++i)
    out << (i == 0 ? line : std::string(text_column, ' ')) << wrapped[i] << "\n";
  // An empty help text still prints its term.
  if (wrapped.empty()) out << line << "\n";
}

size_t text_column(const ProgramDoc& doc) {
  size_t longest = 0;
  auto widen = [&](const std::string& term) {
    // Terms over 26 characters are ignored, so one long option cannot push everyone's text right;
    // with a longest term of 20 the column is 2 + 20 + 2 = 24.
    if (term.size() <= MAX_TERM_WIDTH) longest = std::max(longest, term.size());
  };
  for (const OptionDoc& option : doc.options) widen(invocation(option));
  for (const NamedText& entry : doc.environment) widen(entry.name);
  return INDENT + longest + 2;
}

void named_list(std::ostream& out, const char* heading, std::span<const NamedText> entries, size_t column) {
  if (entries.empty()) return;
  out << "\n" << heading << ":\n";
  for (const NamedText& entry : entries) term_lines(out, entry.name, entry.text, column);
}

// roff: a leading dot or quote would be read as a request, a backslash as an escape.
std::string roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    // \e is roff's printable backslash and \- its minus sign.
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  // \& is a zero-width character, so the line no longer starts with a request mark.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

void man_list(std::ostream& out, const char* heading, std::span<const NamedText> entries, bool bold) {
  if (entries.empty()) return;
  out << ".SH " << heading << "\n";
  for (const NamedText& entry : entries)
    out << ".TP\n" << (bold ? ".B " : "") << roff(entry.name) << "\n" << roff(entry.text) << "\n";
}

}  // namespace

std::string render_usage(const ProgramDoc& doc) {
  std::ostringstream out;
  const std::string prefix = std::string("usage: ") + doc.name + " ";
  // The line starts without the trailing blank because every part brings its own leading one.
  std::string line = prefix.substr(0, prefix.size() - 1);
  for (const OptionDoc& option : doc.options) {
    const std::string part = "[" + invocation(option) + "]";
    // A break needs at least one part on the line. Both the first line and a continuation start
    // shorter than prefix, so an option wider than the whole width still lands somewhere instead
    // of leaving an empty line.
    if (line.size() > prefix.size() && line.size() + 1 + part.size() > HELP_WIDTH)
      out << line << "\n", line = std::string(prefix.size() - 1, ' ');
    line += " " + part;
  }
  out << line << "\n";
  return out.str();
}

std::string render_help(const ProgramDoc& doc) {
  std::ostringstream out;
  out << render_usage(doc);
  if (!doc.description.empty()) {
    out << "\n";
    for (const std::string& wrapped : wrap_text(doc.description, HELP_WIDTH)) out << wrapped << "\n";
  }
  const size_t column = text_column(doc);
  for (const std::string& section : sections(doc)) {
    out << "\n" << section << ":\n";
    for (const OptionDoc& option : doc.options)
      if (section == option.section) term_lines(out, invocation(option), option.help, column);
  }
  named_list(out, "environment variables", doc.environment, column);
  named_list(out, "exit status", doc.exit_statuses, column);
  return out.str();
}

std::string render_man_page(const ProgramDoc& doc, const std::string& version) {
  std::string upper = doc.name;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  std::ostringstream out;
  out << ".TH " << roff(upper) << " 1 \"\" \"" << doc.name << " " << version << "\" \"User Commands\"\n";
  out << ".SH NAME\n" << roff(doc.name) << " \\- " << roff(doc.summary) << "\n";
  out << ".SH SYNOPSIS\n.B " << roff(doc.name) << "\n";
  // argument is dereferenced, so it must be non-null; an empty text drops the placeholder.
  for (const OptionDoc& option : doc.options) out << "[\\fB" << roff(option.name) << "\\fR" << (*option.argument ? " \\fI" + roff(option.argument) + "\\fR" : "") << "]\n";
  out << ".SH DESCRIPTION\n" << roff(doc.overview) << "\n";
  for (const std::string& section : sections(doc)) {
    std::string title = section;
    std::transform(title.begin(), title.end(), title.begin(), [](unsigned char c) { return std::toupper(c); });
    out << ".SH " << roff(title) << "\n";
    for (const OptionDoc& option : doc.options) {
      if (section != option.section) continue;
      out << ".TP\n\\fB" << roff(option.name) << "\\fR";
      if (*option.argument) out << " \\fI" << roff(option.argument) << "\\fR";
      out << "\n" << roff(option.help) << "\n";
    }
  }
  man_list(out, "ENVIRONMENT", doc.environment, true);
  man_list(out, "EXIT STATUS", doc.exit_statuses, false);
  man_list(out, "FILES", doc.files, false);
  // An empty see_also leaves the section out.
  if (*doc.see_also) out << ".SH SEE ALSO\n" << roff(doc.see_also) << "\n";
  return out.str();
}
