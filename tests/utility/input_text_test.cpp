// What the entries take while a user types, and how typed numbers are read.
#include <gtest/gtest.h>

#include <string>

#include "ui_res/input_limits.h"
#include "ui_res/number_text.h"

namespace {

// Each case gives the limit function, the typed text and what that function should keep of it.
struct LimitCase {
  std::string (*limit)(const std::string&);
  std::string typed;
  std::string kept;
};

TEST(EditLimits, KeepEachEntryWellFormedWhileTyping) {
  // Cases show what is kept: "1F2" is cut to "1F", "007" to "00", and an out-of-range or badly
  // formed entry such as "40", "3a" or "--1" becomes empty. A lone "-" stays, since more can still
  // be typed after it.
  const LimitCase cases[] = {
      {character_limit, "1f", "1f"},          {character_limit, "1F2", "1F"},
      {character_limit, "1g", ""},            {character_limit, "", ""},
      {ble_channel_limit, "39", "39"},        {ble_channel_limit, "40", ""},
      {ble_channel_limit, "007", "00"},       {ble_channel_limit, "3a", ""},
      {ble_channel_limit, "", ""},            {ble_channel_limit, "99999999999999999999999", ""},
      {ble_delta_freq_limit, "-", "-"},       {ble_delta_freq_limit, "-1500", "-1500"},
      {ble_delta_freq_limit, "1500", "1500"}, {ble_delta_freq_limit, "15k", ""},
      {ble_delta_freq_limit, "--1", ""},      {ble_delta_freq_limit, "", ""},
  };
  // The typed text is printed so a failing case can be found.
  for (const LimitCase& c : cases) EXPECT_EQ(c.limit(c.typed), c.kept) << "typed " << c.typed;
}

TEST(NumberText, ReadsWhatPeopleTypeAndRejectsTheRest) {
  EXPECT_EQ(parse_whole_number("12"), 12);
  EXPECT_EQ(parse_whole_number(" 7 "), 7);
  EXPECT_EQ(parse_whole_number("+3"), 3);
  EXPECT_EQ(parse_whole_number("-20"), -20);
  // Overflow, fractions, trailing letters and a bare sign are all rejected.
  for (const char* bad : {"", "-", "1a", "1.5", "abc", "99999999999999999999"})
    EXPECT_FALSE(parse_whole_number(bad)) << bad;

  EXPECT_EQ(parse_hex_number("1F"), 0x1F);
  EXPECT_EQ(parse_hex_number("0x401200d0"), 0x401200D0);
  // Values wider than 32 bits are accepted.
  EXPECT_EQ(parse_hex_number("100000000"), 0x100000000);
  // Too long for 64 bits: still a number, and certainly not a 32-bit one.
  EXPECT_GT(*parse_hex_number("1234567890ABCDEF12"), 0xFFFFFFFFLL);
  for (const char* bad : {"", "0x", "g1", "12 34"}) EXPECT_FALSE(parse_hex_number(bad)) << bad;

  // Digits come out in upper case, and the second argument pads with zeros to that width.
  EXPECT_EQ(hex_upper(0x12345678), "12345678");
  EXPECT_EQ(hex_upper(0x1F, 8), "0000001F");
}

}  // namespace
