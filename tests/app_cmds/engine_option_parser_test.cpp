// The shell's option parsers and word splitting.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app_cmds/option_parser.h"

namespace {

// Both ends are included: range(0, 76) gives 77 values, and first above last gives none.
std::vector<int> range(int first, int last) {
  std::vector<int> values;
  for (int v = first; v <= last; ++v) values.push_back(v);
  return values;
}

// A parser shaped like the radio commands': neighbouring prefixes, a negative choice list, a
// text option without help and a flag.
OptionParser radio_like_parser() {
  OptionParser parser("txtest", "TX test");
  // --chan and --cte_len share the prefix --c, so that prefix is ambiguous; --pwr's negative
  // choices must be read as values, not options.
  parser.add_int("--chan", range(0, 76), "[0-76]", 0, "channel number (0-76) default:0")
      .add_int("--cte_len", range(0, 20), "[0-20]", 0, "CTE Length(0, 2-20)")
      .add_int("--pwr", {-20, -10, -8, -6, -4, -2, 0, 2, 4, 6, 8, 10}, "[-20,-10,-8,-6,-4,-2,0,2,4,6,8,10]", 0,
               "TX power level in dBm")
      .add_text("--ant_id", "")
      .add_flag("--infinite", "enable infinite TX");
  return parser;
}

// ant_id is nullopt when the option is absent and an empty string when given empty, so the two
// differ.
struct ParseCase {
  std::vector<std::string> words;
  int chan, pwr;
  bool infinite;
  std::optional<std::string> ant_id;
};

// The cases cover a unique prefix (--ch), a joined value, the last of two values winning (3 then 9
// gives 9), a negative value after a separate word or an '=', a leading plus (+12 gives 12) and an
// empty text value.
TEST(OptionParser, AcceptsPrefixesJoinedValuesNegativesAndKeepsTheLastValue) {
  const OptionParser parser = radio_like_parser();
  const std::vector<ParseCase> cases{
      {{}, 0, 0, false, std::nullopt},
      {{"--ch", "5"}, 5, 0, false, std::nullopt},
      {{"--chan=7", "--inf"}, 7, 0, true, std::nullopt},
      {{"--chan", "3", "--chan", "9"}, 9, 0, false, std::nullopt},
      {{"--pwr", "-20"}, 0, -20, false, std::nullopt},
      {{"--p=-8", "--ant_id", "0a0b"}, 0, -8, false, "0a0b"},
      {{"--ant", "", "--chan", "+12"}, 12, 0, false, ""},
      {{"--ant_id", "0a0b", "--ant_id=0c0d"}, 0, 0, false, "0c0d"},
  };
  for (const auto& c : cases) {
    // The error starts as "stale" so the check below proves a successful parse clears it.
    std::string error = "stale";
    const std::optional<ParsedArgs> args = parser.parse(c.words, &error);
    ASSERT_TRUE(args) << ::testing::PrintToString(c.words) << ": " << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(args->get_int("--chan"), c.chan);
    // A name may be asked for without its dashes.
    EXPECT_EQ(args->get_int("chan"), c.chan);
    // An option not given reads as its default, 0 here.
    EXPECT_EQ(args->get_int("--cte_len"), 0);
    EXPECT_EQ(args->get_int("--pwr"), c.pwr);
    EXPECT_EQ(args->flag("--infinite"), c.infinite);
    EXPECT_EQ(args->text("--ant_id"), c.ant_id);
  }
}

TEST(OptionParser, RefusesBadWordsWithArgparseMessages) {
  const OptionParser parser = radio_like_parser();
  // Only the start of each message is compared, so the choice lists are cut short. 0x10 shows that
  // no base prefix is read, a following option word is not taken as a value, and words after --
  // are stray.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"--c", "5"}, "ambiguous option: --c could match --chan, --cte_len"},
      {{"--chan", "77"}, "argument --chan: invalid choice: 77 (choose from 0, 1, 2,"},
      {{"--pwr", "9"}, "argument --pwr: invalid choice: 9 (choose from -20, -10,"},
      {{"--chan", "0x10"}, "argument --chan: invalid int value: '0x10'"},
      {{"--chan"}, "argument --chan: expected one argument"},
      {{"--chan", "--infinite"}, "argument --chan: expected one argument"},
      {{"--bogus", "5"}, "unrecognized arguments: --bogus 5"},
      {{"--chan", "1", "stray"}, "unrecognized arguments: stray"},
      {{"--", "--chan"}, "unrecognized arguments: --chan"},
      {{"--infinite=1"}, "argument --infinite: ignored explicit argument '1'"},
  };
  for (const auto& [words, message] : cases) {
    std::string error;
    EXPECT_FALSE(parser.parse(words, &error)) << message;
    // rfind at position 0 is a prefix test: it returns 0 only when the error begins with message.
    EXPECT_EQ(error.rfind(message, 0), 0u) << error;
  }
}

TEST(OptionParser, HelpRequestFailsWithoutAnError) {
  const OptionParser parser = radio_like_parser();
  // Help in any spelling, even the prefix --he after valid options, fails the parse and leaves the
  // error empty, which is how it differs from a refusal.
  for (std::vector<std::string> words : {std::vector<std::string>{"-h"}, {"--help"}, {"--chan", "3", "--he"}}) {
    std::string error = "stale";
    EXPECT_FALSE(parser.parse(words, &error));
    EXPECT_EQ(error, "");
  }
}

TEST(OptionParser, HelpIsLaidOutLikeArgparse) {
  OptionParser parser("txtest", "TX test");
  parser.add_int("--chan", range(0, 76), "[0-76]", 0, "channel number (0-76) default:0")
      .add_int("--type", range(0, 7), "[0-7]", 0,
               "packet type (0-7) default:0, 0 for PRBS9, 1 for 11110000, 2 for 10101010, 3 for PRBS15, 4 for "
               "all ones, 5 for all zeros, 6 for 00001111, 7 for 01010101")
      .add_int("--len", range(1, 255), "[1-255]", 255, "packet payload length in bytes (1-255) default:255")
      .add_int("--pwr", {-20, -10, -8, -6, -4, -2, 0, 2, 4, 6, 8, 10}, "[-20,-10,-8,-6,-4,-2,0,2,4,6,8,10]", 0,
               "TX power level in dBm (-20/-10/-8/-6/-4/-2/0/2/4/6/8/10) default:0, sent to the chip as one "
               "signed byte")
      .add_text("--ant_id", "")
      .add_flag("--infinite", "enable infinite TX");
  // Usage continuations are indented 14 blanks, the width of "usage: txtest ". Help starts at
  // column 24; an invocation too long for that column, or one with no help, stands alone and its
  // help goes on the next lines. --ant_id, with no metavar, shows its name in capitals.
  EXPECT_EQ(parser.help_text(),
            "usage: txtest [-h] [--chan [0-76]] [--type [0-7]] [--len [1-255]]\n"
            "              [--pwr [-20,-10,-8,-6,-4,-2,0,2,4,6,8,10]] [--ant_id ANT_ID]\n"
            "              [--infinite]\n"
            "\n"
            "TX test\n"
            "\n"
            "options:\n"
            "  -h, --help            show this help message and exit\n"
            "  --chan [0-76]         channel number (0-76) default:0\n"
            "  --type [0-7]          packet type (0-7) default:0, 0 for PRBS9, 1 for\n"
            "                        11110000, 2 for 10101010, 3 for PRBS15, 4 for all\n"
            "                        ones, 5 for all zeros, 6 for 00001111, 7 for 01010101\n"
            "  --len [1-255]         packet payload length in bytes (1-255) default:255\n"
            "  --pwr [-20,-10,-8,-6,-4,-2,0,2,4,6,8,10]\n"
            "                        TX power level in dBm\n"
            "                        (-20/-10/-8/-6/-4/-2/0/2/4/6/8/10) default:0, sent to\n"
            "                        the chip as one signed byte\n"
            "  --ant_id ANT_ID\n"
            "  --infinite            enable infinite TX\n");

  // Short options pull the help column in; an epilog closes the text.
  OptionParser small("calfreq", "Frequency Cal. init", "Ends the carrier afterwards.");
  small.add_int("--ch", range(0, 39), "[0-39]", 0, "BLE Channel Index");
  // The longest invocation, --ch [0-39], is 11 characters; with two blanks before and two after,
  // help starts at column 15, and the -h line is padded to match.
  EXPECT_EQ(small.help_text(),
            "usage: calfreq [-h] [--ch [0-39]]\n"
            "\n"
            "Frequency Cal. init\n"
            "\n"
            "options:\n"
            "  -h, --help   show this help message and exit\n"
            "  --ch [0-39]  BLE Channel Index\n"
            "\n"
            "Ends the carrier afterwards.\n");
  // usage_line is the help's first line without its newline.
  EXPECT_EQ(small.usage_line(), "usage: calfreq [-h] [--ch [0-39]]");
}

TEST(SplitWords, SplitsLikeAPosixShell) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"  --chan   5\t--len 10 ", {"--chan", "5", "--len", "10"}},
      {R"(--ant_id 'a b' "c \" d" e\ f)", {"--ant_id", "a b", "c \" d", "e f"}},
      {R"('it''s' "" x)", {"its", "", "x"}},
      {R"(a\\b "c\d" 'e\')", {R"(a\b)", R"(c\d)", R"(e\)"}},
      {"", {}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(split_words(text), words) << text;
  // An unclosed quote of either kind or a trailing backslash makes split_words return nothing.
  for (const char* broken : {"--ant_id 'ab", R"(--ant_id "ab)", R"(--chan 5\)"})
    EXPECT_FALSE(split_words(broken)) << broken;
}

}  // namespace
