/*
 * Turns typed text into numbers. The whole-number readers trim blanks, split off one sign, and
 * check every digit against the base before converting the magnitude, so the sign is applied only
 * after a range check against 64 bits. The decimal reader and the hex formatter wrap the C
 * library.
 */
#include "ui_res/number_text.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

struct SignedDigits {
  bool negative = false;
  std::string digits;
};

SignedDigits split_sign(const std::string& text) {
  SignedDigits out{false, text};
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    out.negative = text.front() == '-';
    out.digits = text.substr(1);
  }
  return out;
}

bool only(const std::string& digits, int (*is_class)(int)) {
  if (digits.empty()) return false;
  for (char c : digits)
    if (!is_class(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

NumberReading read_whole_number(const std::string& text, int base) {
  SignedDigits parts = split_sign(trimmed(text));
  const bool hex = base == 16;
  // The prefix is stripped after the sign, so "-0x1F" reads as -31; a bare "0x" keeps its x and
  // fails the digit check.
  if (hex && parts.digits.size() > 2 && parts.digits[0] == '0' && (parts.digits[1] == 'x' || parts.digits[1] == 'X'))
    parts.digits = parts.digits.substr(2);
  if (!only(parts.digits, hex ? isxdigit : isdigit)) return {};
  uint64_t magnitude = 0;
  const char* begin = parts.digits.data();
  const char* end = begin + parts.digits.size();
  const auto [ptr, ec] = std::from_chars(begin, end, magnitude, base);
  // The lowest value has no positive counterpart: its magnitude is one more than the highest.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (parts.negative ? 1 : 0);
  if (ec == std::errc::result_out_of_range || magnitude > limit) return {std::nullopt, true};
  if (ec != std::errc() || ptr != end) return {};
  return {parts.negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude)};
}

std::optional<int64_t> parse_whole_number(const std::string& text) { return read_whole_number(text, 10).value; }

std::optional<int64_t> parse_hex_number(const std::string& text) {
  const NumberReading reading = read_whole_number(text, 16);
  if (!reading.beyond_64_bits) return reading.value;
  const int64_t highest = std::numeric_limits<int64_t>::max();
  // Saturation keeps the sign, so seventeen hex digits after a minus give minus the highest value.
  return trimmed(text).front() == '-' ? -highest : highest;
}

std::string hex_upper(uint64_t value, int width) {
  char buffer[32];
  // The star takes `width` as the minimum field, so hex_upper(255, 4) gives "00FF".
  std::snprintf(buffer, sizeof buffer, "%0*llX", width, static_cast<unsigned long long>(value));
  return buffer;
}

std::optional<double> parse_decimal_number(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod skips leading blanks itself, but anything left after the number, trailing blanks
  // included, is refused.
  if (end == text.c_str() || *end != '\0') return std::nullopt;
  return value;
}
