#pragma once
// What the XML reader lets through but a suite file must not hold: text that is not well-formed
// (bad UTF-8, characters XML forbids, a repeated attribute, a bare '&', an undeclared entity) and
// any DOCTYPE, whose entities the reader would leave unexpanded.
#include <optional>
#include <string>
#include <string_view>

namespace chip_test {

// Nothing when `xml` passes; otherwise the first problem with its line, for example
// "not well-formed XML: attribute 'name' repeated at line 3".
std::optional<std::string> xml_input_problem(std::string_view xml);

// " at line N" for a byte offset into `xml`.
std::string at_line(std::string_view xml, size_t offset);

}  // namespace chip_test
