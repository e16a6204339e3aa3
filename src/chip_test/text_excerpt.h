#pragma once
// A piece of a file's content shown in a message: short whatever the input, so a huge value
// never floods the log.
#include <string>
#include <string_view>

namespace chip_test {

// Its first characters only, anything unprintable as '?', quoted; "..." marks a cut.
std::string excerpt(std::string_view text);

}  // namespace chip_test
