#include "chip_test/xml_input_check.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <vector>

#include "chip_test/text_excerpt.h"
#include "ui_res/number_text.h"

namespace chip_test {

namespace {

constexpr const char* NOT_WELL_FORMED = "not well-formed XML: ";

struct Utf8Lead {
  unsigned char first, last;
  int length;
  char32_t lowest;  // anything below is an overlong form
};
constexpr Utf8Lead UTF8_LEADS[] = {
    {0x00, 0x7F, 1, 0}, {0xC2, 0xDF, 2, 0x80}, {0xE0, 0xEF, 3, 0x800}, {0xF0, 0xF4, 4, 0x10000}};

struct CodeRange {
  char32_t first, last;
};
// The characters an XML 1.0 document may hold.
constexpr CodeRange XML_CHARS[] = {{0x9, 0xA}, {0xD, 0xD}, {0x20, 0xD7FF}, {0xE000, 0xFFFD}, {0x10000, 0x10FFFF}};

constexpr std::string_view PREDEFINED_ENTITIES[] = {"lt", "gt", "amp", "apos", "quot"};

bool is_xml_char(char32_t c) {
  return std::any_of(std::begin(XML_CHARS), std::end(XML_CHARS), [c](CodeRange r) { return c >= r.first && c <= r.last; });
}

// The code point at `pos`, moving past it; nothing for a sequence that is not UTF-8 (cut short,
// overlong, a surrogate or beyond U+10FFFF).
std::optional<char32_t> next_code_point(std::string_view text, size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const auto* kind = std::find_if(std::begin(UTF8_LEADS), std::end(UTF8_LEADS),
                                  [lead](const Utf8Lead& k) { return lead >= k.first && lead <= k.last; });
  if (kind == std::end(UTF8_LEADS) || text.size() - pos < static_cast<size_t>(kind->length)) return std::nullopt;
  char32_t value = kind->length == 1 ? lead : lead & (0x7F >> kind->length);
  for (int i = 1; i < kind->length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = value << 6 | (next & 0x3F);
  }
  if (value < kind->lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  pos += kind->length;
  return value;
}

std::optional<std::string> character_problem(std::string_view xml) {
  for (size_t pos = 0; pos < xml.size();) {
    const size_t start = pos;
    const std::optional<char32_t> c = next_code_point(xml, pos);
    if (!c) return NOT_WELL_FORMED + std::string("invalid UTF-8") + at_line(xml, start);
    if (!is_xml_char(*c))
      return NOT_WELL_FORMED + std::string("character U+") + hex_upper(*c, 4) + " is not allowed" + at_line(xml, start);
  }
  return std::nullopt;
}

bool all_digits(std::string_view digits, int base) {
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), [base](unsigned char c) {
           return base == 16 ? std::isxdigit(c) : std::isdigit(c);
         });
}

// "#65" or "#x41": a character reference is sound when it names a character XML allows.
bool sound_character_reference(std::string_view name) {
  const bool hex = name.size() > 1 && name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (!all_digits(digits, hex ? 16 : 10)) return false;
  const std::optional<int64_t> value = read_whole_number(std::string(digits), hex ? 16 : 10).value;
  return value && *value <= 0x10FFFF && is_xml_char(static_cast<char32_t>(*value));
}

bool looks_like_name(std::string_view name) {
  return !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])) &&
         name.find_first_of(" \t\r\n&<>\"'") == std::string_view::npos;
}

// Every '&' in raw character data must begin a reference that needs no declaration.
std::optional<std::string> reference_problem(std::string_view value) {
  for (size_t amp = value.find('&'); amp != std::string_view::npos; amp = value.find('&', amp + 1)) {
    const size_t semicolon = value.find(';', amp);
    const std::string_view name =
        semicolon == std::string_view::npos ? std::string_view() : value.substr(amp + 1, semicolon - amp - 1);
    const std::string reference = excerpt("&" + std::string(name) + ";");
    if (!name.empty() && name[0] == '#') {
      if (!sound_character_reference(name)) return "character reference " + reference + " names no allowed character";
    } else if (looks_like_name(name)) {
      if (std::find(std::begin(PREDEFINED_ENTITIES), std::end(PREDEFINED_ENTITIES), name) == std::end(PREDEFINED_ENTITIES))
        return "entity " + reference + " is not declared";
    } else {
      return "'&' that begins no reference";
    }
  }
  return std::nullopt;
}

std::optional<std::string> text_problem(std::string_view text) {
  if (text.find("]]>") != std::string_view::npos) return "']]>' in text";
  return reference_problem(text);
}

std::optional<std::string> comment_problem(std::string_view comment) {
  if (comment.find("--") != std::string_view::npos || (!comment.empty() && comment.back() == '-')) return "'--' in a comment";
  return std::nullopt;
}

std::optional<std::string> attributes_problem(const pugi::xml_node& element) {
  std::vector<std::string_view> names;
  for (const pugi::xml_attribute& attribute : element.attributes()) {
    const std::string_view value = attribute.value();
    if (value.find('<') != std::string_view::npos) return "'<' in attribute " + excerpt(attribute.name());
    if (auto problem = reference_problem(value)) return *problem;
    names.push_back(attribute.name());
  }
  std::sort(names.begin(), names.end());
  const auto repeated = std::adjacent_find(names.begin(), names.end());
  if (repeated != names.end()) return "attribute " + excerpt(*repeated) + " repeated";
  return std::nullopt;
}

// Looks at the raw tree, before entities are replaced: comments, text and attribute values as written.
class TreeCheck : public pugi::xml_tree_walker {
 public:
  explicit TreeCheck(std::string_view xml) : xml_(xml) {}
  std::optional<std::string> problem;

  bool for_each(pugi::xml_node& node) override {
    size_t offset = node.offset_debug() < 0 ? std::string_view::npos : static_cast<size_t>(node.offset_debug());
    const size_t outside = text_outside_the_document_element(node);
    if (node.type() == pugi::node_doctype) {
      problem = "a DOCTYPE (and any entity it declares) is not accepted";
    } else if (outside != std::string_view::npos) {
      problem = NOT_WELL_FORMED + std::string("text outside the document element");
      offset += outside;  // the line of the text, not of the blanks before it
    } else if (auto found = node_problem(node)) {
      problem = NOT_WELL_FORMED + *found;
    }
    if (problem && offset != std::string_view::npos) *problem += at_line(xml_, offset);
    return !problem;
  }

 private:
  // Read as a fragment, text beside the document element shows as a node of the document: where
  // its first character other than a blank is, if it has one.
  static size_t text_outside_the_document_element(const pugi::xml_node& node) {
    if (node.type() != pugi::node_pcdata || node.parent().type() != pugi::node_document) return std::string_view::npos;
    return std::string_view(node.value()).find_first_not_of(" \t\r\n");
  }

  static std::optional<std::string> node_problem(const pugi::xml_node& node) {
    switch (node.type()) {
      case pugi::node_element: return attributes_problem(node);
      case pugi::node_pcdata: return text_problem(node.value());
      case pugi::node_comment: return comment_problem(node.value());
      default: return std::nullopt;
    }
  }
  std::string_view xml_;
};

}  // namespace

std::string at_line(std::string_view xml, size_t offset) {
  const auto end = xml.begin() + static_cast<std::ptrdiff_t>(std::min(offset, xml.size()));
  return " at line " + std::to_string(1 + std::count(xml.begin(), end, '\n'));
}

std::optional<std::string> xml_input_problem(std::string_view xml) {
  if (auto problem = character_problem(xml)) return problem;
  pugi::xml_document raw;
  // No escapes expanded, so every '&' is seen as written; comments and any DOCTYPE are kept, and
  // text outside the document element too (the reader would drop it silently).
  if (!raw.load_buffer(xml.data(), xml.size(), pugi::parse_doctype | pugi::parse_comments | pugi::parse_fragment,
                       pugi::encoding_utf8))
    return std::nullopt;  // the reader's own parse reports what it refuses
  TreeCheck check(xml);
  raw.traverse(check);
  return check.problem;
}

}  // namespace chip_test
