/*
 * Quotes at most the first 16 bytes, showing each outside ' ' to '~' as '?'; a 20-byte text ends
 * in "...'".
 */
#include "chip_test/text_excerpt.h"

namespace chip_test {

namespace {
constexpr size_t MAX_EXCERPT = 16;
}  // namespace

std::string excerpt(std::string_view text) {
  std::string shown;
  for (char c : text.substr(0, MAX_EXCERPT)) shown += c >= ' ' && c <= '~' ? c : '?';
  return "'" + shown + (text.size() > MAX_EXCERPT ? "...'" : "'");
}

}  // namespace chip_test
