// The line interpreter: command lookup, repetition, help, argument conversion and the result
// lines of the service commands, against the virtual chip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chipsim/chip_model.h"
#include "co_hci/co_opcodes.h"
#include "support/sim_fixture.h"

namespace {

class Shell : public SimFixture {
 protected:
  // The search resumes one character past each hit, so overlapping hits count: "aa" occurs twice
  // in "aaa".
  size_t count_in_out(const std::string& part) const {
    size_t n = 0;
    for (size_t pos = out().find(part); pos != std::string::npos; pos = out().find(part, pos + 1)) ++n;
    return n;
  }
};

TEST_F(Shell, LoopRepeatsOnEmptyLinesAndEndsWithItsInput) {
  // "hci_version now" runs once, then "" and "   " each repeat it, which gives three version
  // reads; "bogus 1  2" fails, and the final "" repeats it.
  feed_input({"hci_version now", "", "   ", "bogus 1  2", ""});
  shell->cmdloop();
  // Text after a command without arguments is ignored; blank lines repeat the last command,
  // also an unknown one.
  EXPECT_EQ(journal_opcodes(), std::vector<uint16_t>(3, OPCodes::HCI_READ_VER_OPCODE));
  EXPECT_EQ(count_in_out("*** Unknown syntax: bogus 1  2\n"), 2u);
  // Six prompts appear: one before each of the five lines and one more that meets the end of the
  // input.
  EXPECT_EQ(count_in_out(app_cmds::AppShell::PROMPT), 6u);
}

TEST_F(Shell, HelpListsDocumentedThenUndocumentedCommandsInColumns) {
  // The help text lists documented commands before undocumented ones, each block in aligned
  // columns, and nothing is sent to the chip.
  shell->onecmd("help");
  EXPECT_EQ(out(),
            "\n"
            "Documented commands (type help <topic>):\n"
            "========================================\n"
            "calfreq      help      reset   set_cs_test_unsync_mode  state   stoptx  txtest\n"
            "calfreqstop  platform  rxtest  set_dtm_pkt_interval     stoprx  sweep \n"
            "\n"
            "Undocumented commands:\n"
            "======================\n"
            "assign_32k_xtal_out_pin  gpio_self_test     reportrssi         \n"
            "enable_tx_cw_mode        hci_version        set_32k_xtal_cap   \n"
            "get_ate_tag              read_32k_xtal_cap  set_power_save_mode\n"
            "get_mcu_score            reportcap          set_xtal_cap       \n"
            "get_tx_nop_tibro         reportfreq       \n"
            "\n");
}

TEST_F(Shell, HelpOnOneCommand) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"help stoptx", "Stop TX test\n"},
      {"help stoprx", "Stop RX test\n"},
      {"help reset", "Issue HCI Reset\n"},
      {"help state", "Show test state\n"},
      {"help calfreqstop", "disable cal. freq.\n"},
      {"help set_dtm_pkt_interval", "Set DTM packet interval in slots.\n"},
      {"help set_cs_test_unsync_mode", "Set CS test unsync mode (0: disable, 1: enable).\n"},
      {"? help", "List available commands with \"help\" or detailed help with \"help cmd\".\n"},
      {"help hci_version", "*** No help on hci_version\n"},
      {"help no such", "*** No help on no such\n"},
  };
  for (const auto& [line, text] : cases) {
    clear_output();
    shell->onecmd(line);
    EXPECT_EQ(out(), text) << line;
  }
  // Commands with an argument parser answer help with their parser's usage text.
  for (const char* parsed : {"txtest", "rxtest", "calfreq"}) {
    clear_output();
    shell->onecmd(std::string("help ") + parsed);
    // rfind with position 0 checks that out() starts with the usage prefix.
    EXPECT_EQ(out().rfind(std::string("usage: ") + parsed + " [-h]", 0), 0u) << out();
  }
}

// Each bad line logs exactly one ERROR line, its usage text.
TEST_F(Shell, BadArgumentsGiveAUsageLineAndSendNothing) {
  // The cases cover a missing argument, a non-number such as "0x" or "many", an extra argument,
  // and 256 above the 0-255 range.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"get_mcu_score 16", "usage: get_mcu_score CLOCK_MHZ ITERATIONS"},
      {"get_mcu_score 16 many", "usage: get_mcu_score CLOCK_MHZ ITERATIONS"},
      {"set_xtal_cap", "usage: set_xtal_cap VALUE"},
      {"set_xtal_cap 0x", "usage: set_xtal_cap VALUE"},
      {"enable_tx_cw_mode --5", "usage: enable_tx_cw_mode CHANNEL"},
      {"gpio_self_test", "usage: gpio_self_test PIN [PIN ...]"},
      {"set_dtm_pkt_interval 5 6", "usage: set_dtm_pkt_interval [INTERVAL]"},
      {"set_power_save_mode 256", "usage: set_power_save_mode MODE(0-255)"},
  };
  for (const auto& [line, usage] : cases) {
    clear_output();
    shell->onecmd(line);
    EXPECT_EQ(lines_at(DbgLevel::ERROR), std::vector<std::string>{usage}) << line;
  }
  // The journal is checked once after all cases, so none of the bad lines reached the chip.
  EXPECT_TRUE(journal().empty());
}

// Omitted arguments take defaults (5 and 1 here), and hex such as "0x0a" is accepted.
TEST_F(Shell, IntegerArgumentsReachTheChip) {
  const std::vector<std::pair<std::string, Bytes>> cases{
      {"set_dtm_pkt_interval", {0x05}},
      {"set_dtm_pkt_interval 0x0a", {0x0A}},
      {"set_cs_test_unsync_mode", {0x01}},
      {"set_cs_test_unsync_mode 0", {0x00}},
      {"gpio_self_test 2,3 8 9", {0x02, 0x02, 0x03, 0x08, 0x09}},
      {"get_mcu_score 0x40 256", {0x00, 0x01, 0x40}},
  };
  for (const auto& [line, params] : cases) {
    clear_journal();
    shell->onecmd(line);
    ASSERT_EQ(journal().size(), 1u) << line;
    EXPECT_EQ(journal().front().params, params) << line;
  }
}

// Results are logged at INFO level, and on the virtual chip pins 2 and 3 pass while pins 4 and 5
// fail.
TEST_F(Shell, ServiceCommandsPrintTheirResults) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"hci_version", "HCI version: 11, LMP subversion: 0x0106"},
      {"get_ate_tag", "ATE tag: 0102030a0b0c"},
      {"gpio_self_test 2 3", "GPIO self test: pass"},
      {"gpio_self_test 4 5", "GPIO self test: fail"},
  };
  for (const auto& [line, result] : cases) {
    clear_output();
    shell->onecmd(line);
    EXPECT_TRUE(has_line(DbgLevel::INFO, result)) << line;
  }
  shell->onecmd("get_mcu_score 16 32");
  // Only the prefix of the MCU score line is checked, not its value.
  EXPECT_TRUE(has_line_containing(DbgLevel::INFO, "MCU score: ")) << out();
}

TEST_F(Shell, AFailedReadPrintsNoValue) {
  set_family(ChipFamily::TIBRO_1X);
  const std::vector<std::pair<std::string, std::string>> cases{
      {"reportrssi", "RSSI: "},          {"reportfreq", "Frequency offset: "},
      {"reportcap", "Capacitance register: "}, {"read_32k_xtal_cap", "32 kHz crystal register: "},
      {"hci_version", "HCI version: "},  {"get_mcu_score 16 64", "MCU score: "},
      {"get_tx_nop_tibro", "TX packets: "}, {"get_ate_tag", "ATE tag: "},
  };
  for (const auto& [line, result] : cases) {
    clear_output();
    // drop_answers leaves the next exchange unanswered.
    drop_answers();
    // After a timeout, run_line returns false and no partial value line is logged.
    EXPECT_FALSE(shell->run_line(line)) << line;
    EXPECT_FALSE(has_line_containing(DbgLevel::INFO, result)) << line;
    EXPECT_TRUE(has_line(DbgLevel::ERROR, "HCI task timed out for attempt 1")) << line;
    // Answered, the same line prints its value and succeeds.
    clear_output();
    EXPECT_TRUE(shell->run_line(line)) << line;
    EXPECT_TRUE(has_line_containing(DbgLevel::INFO, result)) << line;
  }
}

TEST_F(Shell, RunLineTellsWhetherTheCommandFailed) {
  EXPECT_TRUE(shell->run_line("state"));
  // Without a chosen platform, a test start fails before anything is sent.
  EXPECT_FALSE(shell->run_line("txtest --chan 5"));  // unknown platform
  EXPECT_FALSE(shell->run_line("no_such_command"));
  EXPECT_FALSE(shell->run_line("set_xtal_cap"));      // usage line
  set_family(ChipFamily::VALLEN);
  EXPECT_FALSE(shell->run_line("txtest --chan 77"));  // refused by the parser
  EXPECT_FALSE(shell->run_line("txtest --chan 50"));  // refused by the chip
  EXPECT_FALSE(shell->run_line("txtest --chan 5"));   // refused by the state check
  // The refused start left no test on the chip, so the chip refuses to end one.
  EXPECT_FALSE(shell->run_line("stoptx"));
  EXPECT_TRUE(has_line(DbgLevel::ERROR, "LE Test End refused by the chip: status 0x0C (Command Disallowed)"));
  EXPECT_TRUE(shell->run_line("txtest --chan 5"));
  EXPECT_TRUE(shell->run_line("stoptx"));
  EXPECT_FALSE(shell->run_line("gpio_self_test 4 5"));
  EXPECT_TRUE(shell->run_line("gpio_self_test 2 3"));
  // A CW channel of 40 is refused as well.
  EXPECT_FALSE(shell->run_line("enable_tx_cw_mode 40"));
}

TEST_F(Shell, PlatformShowsAndSetsTheFamily) {
  shell->onecmd("platform");
  EXPECT_TRUE(has_line(DbgLevel::INFO, "platform: UNKNOWN"));

  // A name with extra text in parentheses and a lower-case family name are both accepted.
  shell->onecmd("platform QV-C (v1 deprecated)");
  EXPECT_EQ(app_cmds::chip_used, ChipFamily::MORVA);
  shell->onecmd("platform tibro_1x");
  EXPECT_EQ(app_cmds::chip_used, ChipFamily::TIBRO_1X);
  EXPECT_TRUE(has_line(DbgLevel::INFO, "platform: TIBRO_1X (QV-D)"));

  // An unknown name keeps the previous family and logs the list of accepted names.
  shell->onecmd("platform QV-Z");
  EXPECT_EQ(app_cmds::chip_used, ChipFamily::TIBRO_1X);
  EXPECT_TRUE(has_line_containing(DbgLevel::ERROR, "unknown platform 'QV-Z'; accepted: QV-A / VALLEN"));
}

}  // namespace
