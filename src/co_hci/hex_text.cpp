/*
 * Renders bytes as hex text and seconds as plain numbers.
 */
#include "co_hci/hex_text.h"

#include <sstream>

namespace {

constexpr char LOWER_DIGITS[] = "0123456789abcdef";
constexpr char UPPER_DIGITS[] = "0123456789ABCDEF";

// Each byte gives its high nibble, its low nibble and then the separator, including after the last
// byte; e.g. {0x01, 0x0C} gives "010c" or "01 0C ".
std::string hex(const Bytes& bytes, const char* digits, const char* separator) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
    text += separator;
  }
  return text;
}

}  // namespace

std::string hex_compact(const Bytes& bytes) { return hex(bytes, LOWER_DIGITS, ""); }

std::string hex_spaced(const Bytes& bytes) { return hex(bytes, UPPER_DIGITS, " "); }

std::string hex_words(const Bytes& bytes) {
  std::string text = hex_spaced(bytes);
  // Drops the one-character trailing blank; the empty check keeps pop_back off an empty string.
  if (!text.empty()) text.pop_back();
  return text;
}

std::string seconds_text(double seconds) {
  std::ostringstream text;
  text << seconds;
  return text.str();
}
