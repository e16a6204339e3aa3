// The txtest, rxtest and calfreq parsers per family: options in order with their placeholders,
// allowed values, defaults and help texts, rebuilt when the family changes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app_cmds/radio_options.h"
#include "radio_fixture.h"

namespace {

using app_cmds::radio::read_rx_options;
using app_cmds::radio::read_tx_options;

// Help output wraps and folds blanks; compare texts with every blank run folded to one.
std::string folded(const std::string& text) {
  // Reading words with >> skips every kind of whitespace, newlines included. So wrapped help text
  // such as "a  b\n c" folds to "a b c" and can be compared to a one-line expectation.
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

// Both ends are included: range(0, 7) has eight values, and first > last gives an empty vector.
std::vector<int> range(int first, int last) {
  std::vector<int> values;
  for (int v = first; v <= last; ++v) values.push_back(v);
  return values;
}

// These pieces are joined and compared to folded text. TX_HEAD ends with a blank and the CTE
// pieces begin with one, so each join leaves exactly one blank.
const std::string TX_HEAD = "usage: txtest [-h] [--chan [0-76]] [--type [0-7]] [--len [1-255]] [--rate [0-4]] ";
const std::string TX_CTE = " [--cte_len [0-20]] [--cte_type [0-2]] [--SP_len [2-12]] [--ant_id ANT_ID]";
const std::string RX_PLAIN = "usage: rxtest [-h] [--chan [0-77]] [--rate [0-4]] [--infinite]";
const std::string RX_CTE = " [--cte_len [0-20]] [--cte_type [0-2]] [--SP_len [2-12]] [--ant_id ANT_ID] [--slot [1-2]]";

// The three power help texts: a 0-7 index, a 0-11 index, and a list of dBm levels.
const char* const INDEX_7_HELP =
    "TX power gain value (0-7) default:0,  7 = 4dBm, 6 = 2dBm, 5 = 0dBm, 4 = -2dBm, 3 = -4dBm, 2 = -6dBm, "
    "1 = -10dBm, 0 = -20dBm";
const char* const INDEX_11_HELP =
    "TX power gain value (0-11) default:0,  11 = 10dBm, 10 = 8dBm, 9 = 6dBm, 8 = 4dBm, 7 = 2dBm, 6 = 0dBm, "
    "5 = -2dBm, 4 = -4dBm, 3 = -6dBm, 2 = -8dBm, 1 = -10dBm, 0 = -20dBm";
const char* const DBM_HELP =
    "TX power level in dBm (-20/-10/-8/-6/-4/-2/0/2/4/6/8/10) default:0, sent to the chip as one signed byte";

class RadioParsers : public RadioFixture {};

TEST_F(RadioParsers, OptionsFollowTheFamily) {
  struct Case {
    ChipFamily family;
    std::string pwr_placeholder;
    std::vector<int> pwr_allowed;
    const char* pwr_help;
    bool tx_cte, rx_cte;
  };
  const std::vector<int> dbm{-20, -10, -8, -6, -4, -2, 0, 2, 4, 6, 8, 10};
  // VALLEN comes again after LUNDRA to show that the parsers take the family they are switched
  // back to, not the options of the previous family. TIBRO_1X and LUNDRA get CTE options on
  // transmit but not on receive.
  const std::vector<Case> cases{
      {ChipFamily::UNKNOWN, "[0-7]", range(0, 7), INDEX_7_HELP, false, false},
      {ChipFamily::VALLEN, "[0-7]", range(0, 7), INDEX_7_HELP, false, false},
      {ChipFamily::MORVA, "[0-11]", range(0, 11), INDEX_11_HELP, true, true},
      {ChipFamily::TIBRO_1X, "[-20,-10,-8,-6,-4,-2,0,2,4,6,8,10]", dbm, DBM_HELP, true, false},
      {ChipFamily::MORVA_20, "[0-11]", range(0, 11), INDEX_11_HELP, true, true},
      {ChipFamily::LUNDRA, "[-20,-10,-8,-6,-4,-2,0,2,4,6,8,10]", dbm, DBM_HELP, true, false},
      {ChipFamily::VALLEN, "[0-7]", range(0, 7), INDEX_7_HELP, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(chip_family_name(c.family));
    set_family(c.family);
    const auto& tx = *shell->txtest_arg;
    // The expected usage line is the fixed head, then the family's --pwr placeholder, then the CTE
    // options only where the case allows them, with --infinite always last.
    EXPECT_EQ(folded(tx.usage_line()),
              TX_HEAD + "[--pwr " + c.pwr_placeholder + "]" + (c.tx_cte ? TX_CTE : "") + " [--infinite]");
    EXPECT_EQ(tx.allowed("--pwr"), c.pwr_allowed);
    // Both sides are folded before searching, so the placeholder and help text must follow "--pwr
    // " with only blanks between them.
    EXPECT_NE(folded(tx.help_text()).find(folded(std::string("--pwr ") + c.pwr_placeholder + " " + c.pwr_help)),
              std::string::npos);
    EXPECT_EQ(folded(shell->rxtest_arg->usage_line()), c.rx_cte ? RX_PLAIN + RX_CTE : RX_PLAIN);
  }
}

// MORVA is used because it shows CTE options in both the transmit and receive parsers, so every
// option in the table is present.
TEST_F(RadioParsers, HelpTextsAndAllowedValues) {
  set_family(ChipFamily::MORVA);
  const OptionParser& tx = *shell->txtest_arg;
  const OptionParser& rx = *shell->rxtest_arg;
  const OptionParser& cal = *shell->calfreq_arg;
  struct Case {
    const OptionParser& parser;
    const char* name;
    const char* placeholder;
    std::vector<int> allowed;  // empty for flags
    const char* help;
  };
  const std::vector<Case> cases{
      {tx, "--chan", "[0-76]", range(0, 76), "channel number (0-76) default:0"},
      {tx, "--type", "[0-7]", range(0, 7),
       "packet type (0-7) default:0, 0 for PRBS9, 1 for 11110000, 2 for 10101010, 3 for PRBS15, 4 for all ones, "
       "5 for all zeros, 6 for 00001111, 7 for 01010101"},
      {tx, "--len", "[1-255]", range(1, 255), "packet payload length in bytes (1-255) default:255"},
      {tx, "--rate", "[0-4]", range(0, 4),
       "PHY rate (0-3) default:0, 0 for 1M, 1 for 2M, 2 for 125K, 3 for 500K, 4 for single tone"},
      {tx, "--cte_len", "[0-20]", range(0, 20), "CTE Length(0, 2-20)"},
      {tx, "--cte_type", "[0-2]", range(0, 2), "CTE Type(0-2)"},
      {tx, "--SP_len", "[2-12]", range(2, 12), "Switch Antenna Length(2-12)"},
      {tx, "--infinite", "", {}, "enable infinite TX"},
      {rx, "--chan", "[0-77]", range(0, 76), "channel number (0-76) default:0"},
      {rx, "--rate", "[0-4]", range(0, 4),
       "PHY rate (0-3) default:0, 0 for 1M, 1 for 2M, 2 for 125K, 3 for 500K4 for Single Tone"},
      {rx, "--infinite", "", {}, "enable infinite RX"},
      {rx, "--slot", "[1-2]", range(1, 2), "Switch Antenna Length(2-12)"},
      {cal, "--ch", "[0-39]", range(0, 39), "BLE Channel Index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parser.prog() + " " + c.name);
    // Flags have an empty placeholder and get no trailing blank. Example: "--infinite" as against
    // "--chan [0-76]".
    const std::string invocation = std::string(c.name) + (*c.placeholder ? " " : "") + c.placeholder;
    EXPECT_NE(folded(c.parser.help_text()).find(invocation + " " + c.help), std::string::npos);
    // Flags carry no allowed-value list, so only their help text is checked.
    if (!c.allowed.empty()) {
      EXPECT_EQ(c.parser.allowed(c.name), c.allowed);
    }
  }
  // The section headings are searched with their leading blank, so each must stand as its own
  // word.
  EXPECT_NE(folded(tx.help_text()).find(" TX test options:"), std::string::npos);
  EXPECT_NE(folded(rx.help_text()).find(" RX test options:"), std::string::npos);
  EXPECT_NE(folded(cal.help_text()).find(" Frequency Cal. init options:"), std::string::npos);
}

TEST_F(RadioParsers, DefaultsOfAbsentOptions) {
  set_family(ChipFamily::MORVA_20);
  // An empty option string parses to the defaults of every option. The ASSERT guards the
  // dereferences in read_tx_options and read_rx_options.
  const auto tx = shell->process_args(*shell->txtest_arg, "");
  const auto rx = shell->process_args(*shell->rxtest_arg, "");
  ASSERT_TRUE(tx && rx);
  const auto t = read_tx_options(*tx);
  EXPECT_EQ(std::vector<int>({t.chan, t.type, t.len, t.rate, t.pwr, t.cte_len, t.cte_type, t.sp_len}),
            std::vector<int>({0, 0, 255, 0, 0, 0, 0, 0}));  // SP_len 0 lies outside its choices
  EXPECT_FALSE(t.infinite);
  EXPECT_EQ(t.ant_id, "");
  const auto r = read_rx_options(*rx);
  // Receive defaults differ from transmit: sp_len is 12 and slot is 1.
  EXPECT_EQ(std::vector<int>({r.chan, r.rate, r.cte_len, r.cte_type, r.sp_len, r.slot}),
            std::vector<int>({0, 0, 0, 0, 12, 1}));
  EXPECT_FALSE(r.infinite);
}

// Each help command must print the parser's help text exactly, with nothing before or after it.
TEST_F(RadioParsers, HelpCommandsPrintTheWholeHelp) {
  set_family(ChipFamily::TIBRO_1X);
  shell->help_txtest();
  EXPECT_EQ(out(), shell->txtest_arg->help_text());
  clear_output();
  shell->help_rxtest();
  EXPECT_EQ(out(), shell->rxtest_arg->help_text());
  clear_output();
  shell->help_calfreq();
  EXPECT_EQ(out(), shell->calfreq_arg->help_text());
}

}  // namespace
