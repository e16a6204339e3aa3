/*
 * Filters for entry text: each checks the whole text against a character class and gives back the
 * text cut to two characters, the text unchanged, or an empty text that clears the entry.
 */
#include "ui_res/input_limits.h"

#include <algorithm>
#include <cctype>

namespace {

bool all_of_text(const std::string& text, int (*is_class)(int)) {
  return std::all_of(text.begin(), text.end(), [&](char c) { return is_class(static_cast<unsigned char>(c)) != 0; });
}

std::string first_two(const std::string& text) { return text.size() > 2 ? text.substr(0, 2) : text; }

}  // namespace

std::string character_limit(const std::string& text) {
  return all_of_text(text, isxdigit) ? first_two(text) : std::string();
}

std::string ble_channel_limit(const std::string& text) {
  if (text.empty() || !all_of_text(text, isdigit)) return {};
  // Compare by digits, not by a parsed number, so a long run of digits cannot overflow.
  const auto first_nonzero = text.find_first_not_of('0');
  const std::string significant = first_nonzero == std::string::npos ? "0" : text.substr(first_nonzero);
  // The significant digits are compared as text. Two digits order like their numbers, so "40" >
  // "39" empties the entry, and three or more, as in "0400" giving "400", are always above the
  // limit.
  const bool above_39 = significant.size() > 2 || (significant.size() == 2 && significant > "39");
  return above_39 ? std::string() : first_two(text);
}

std::string ble_delta_freq_limit(const std::string& text) {
  if (text.empty() || text == "-") return text;
  const std::string digits = text.front() == '-' ? text.substr(1) : text;
  return !digits.empty() && all_of_text(digits, isdigit) ? text : std::string();
}
