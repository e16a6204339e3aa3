#pragma once
// Reading the numbers people type into the window's entries.
#include <cstdint>
#include <optional>
#include <string>

// A whole number in `base` (10, or 16 with an optional "0x" prefix) with an optional sign;
// blanks around it are allowed. Tells a text that is no number from one beyond 64 bits.
struct NumberReading {
  std::optional<int64_t> value;
  bool beyond_64_bits = false;
};
NumberReading read_whole_number(const std::string& text, int base);

// A decimal whole number with an optional sign; blanks around it are allowed. Nothing for any
// other text, and for a number beyond 64 bits.
std::optional<int64_t> parse_whole_number(const std::string& text);

// Hexadecimal digits with an optional sign and "0x" prefix; blanks around it are allowed.
// A value beyond 64 bits saturates, so it still fails every 32-bit range check downstream.
std::optional<int64_t> parse_hex_number(const std::string& text);

// A decimal number as strtod reads it ("30.8", "1e3", "-2"), filling the whole text. Nothing for
// an empty text or one with anything after the number.
std::optional<double> parse_decimal_number(const std::string& text);

// Upper-case hexadecimal without leading zeros ("12345678", "0"); `width` pads with zeros.
std::string hex_upper(uint64_t value, int width = 0);
