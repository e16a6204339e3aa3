// Starting transmit and receive tests on every family: the exchanges each path sends, in order,
// with their register addresses and values, the state left behind, and the failure paths.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "radio_fixture.h"

namespace {

using app_cmds::TestState;
using namespace radio_test;

// These addresses match the REGS rows in reset_lines. MORVA_20 shares MORVA's RIF enable and
// differs only in its mode register.
constexpr uint32_t VALLEN_RIF = 0x50003010, VALLEN_MODE = 0x500040AC;
constexpr uint32_t MORVA_RIF = 0x40153010, MORVA_MODE = 0x401540CC, MORVA_20_MODE = 0x401540E4;
constexpr uint32_t TIBRO_MODE = 0x401540F4;

// version applies only to the direction under test. after_reset lists the lines expected after the
// family's reset lines.
struct StartCase {
  const char* what;
  ChipFamily family;
  HciTestCmdVer version;
  const char* options;
  std::vector<std::string> after_reset;
  TestState state;
};

class RadioStart : public RadioFixture {
 protected:
  // State is reset to IDLE first, because a start leaves a non-idle state that would block the
  // next one. The direction that is not under test keeps V2. Each case must produce exactly the
  // reset lines plus after_reset, the given state, no ERROR line, and the INFO lines for the reset
  // and for any LE command.
  void expect_start(const StartCase& c, bool transmit) {
    SCOPED_TRACE(c.what);
    shell->state = TestState::IDLE;
    use(c.family, transmit ? c.version : HciTestCmdVer::V2, transmit ? HciTestCmdVer::V2 : c.version);
    EXPECT_TRUE(transmit ? shell->do_txtest(c.options) : shell->do_rxtest(c.options));
    EXPECT_EQ(ops(), reset_lines(c.family) + c.after_reset);
    EXPECT_EQ(shell->state, c.state);
    EXPECT_TRUE(lines_at(DbgLevel::ERROR).empty());
    EXPECT_TRUE(has_line(DbgLevel::INFO, "Reset command succeeded"));
    if (const auto line = started_line(c.after_reset)) {
      EXPECT_TRUE(has_line(DbgLevel::INFO, *line));
    } else {
      EXPECT_FALSE(has_line_containing(DbgLevel::INFO, "Test command"));  // a tone sends none
    }
  }

  // The INFO line of the LE command among the exchanges, named after its journal line.
  static std::optional<std::string> started_line(const std::vector<std::string>& sent) {
    // Each prefix ends with a blank, so "tx_test " cannot match a "tx_test_v4 ..." line, and the
    // order of the rows does not matter.
    const std::pair<const char*, const char*> lines[] = {
        {"tx_test_v4 ", "LE Enhanced Tx Test command(V4) succeeded"},
        {"tx_test ", "LE Enhanced Tx Test command succeeded"},
        {"rx_test_v3 ", "LE Enhanced Rx Test command(V3) succeeded"},
        {"rx_test ", "LE Enhanced Receiver Test command succeeded"},
    };
    // The first sent line that starts with any prefix decides the INFO line; rfind(prefix, 0) == 0
    // is a starts-with test.
    for (const auto& line : sent) {
      for (const auto& [prefix, text] : lines) {
        if (line.rfind(prefix, 0) == 0) return text;
      }
    }
    // No LE command among the lines, as with a tone, so there is no start line to expect.
    return std::nullopt;
  }
};

// Worked power values: MORVA index 11 is 10 dBm and goes out as 0xA. MORVA_20 index 2 is -8 dBm
// per the 0-11 help and goes out as 0xF8 (256 - 8). TIBRO_1X -20 dBm goes out as 0xEC (256 - 20).
// The rate maps to phy as rate + 1 in these cases, so rate 3 gives phy 4. In these cases TIBRO_1X
// and LUNDRA send tx_test_v4 even with version V2.
TEST_F(RadioStart, TransmitPathsPerFamily) {
  const std::vector<StartCase> cases{
      {"VALLEN tone: framed mode write with channel and power, no LE command", ChipFamily::VALLEN,
       HciTestCmdVer::V2, "--chan 5 --rate 4 --pwr 3",
       {mem_write(VALLEN_RIF, 1), mem_write(VALLEN_MODE, 0x6714013), mem_write(VALLEN_RIF, 0)}, TestState::TX_TONE},
      {"VALLEN infinite: LE command, framed power write, then the infinite bit", ChipFamily::VALLEN,
       HciTestCmdVer::V2, "--chan 7 --len 37 --type 2 --rate 1 --pwr 5 --infinite",
       {"tx_test ch=7 len=37 type=2 phy=2", mem_write(VALLEN_RIF, 1), mem_write(VALLEN_MODE, 0x15),
        mem_write(VALLEN_RIF, 0), ble_write(RFTESTCNTL, 0x8000)},
       TestState::TX_INFINITE},
      {"MORVA version 4: power index 11 is 10 dBm in the command", ChipFamily::MORVA, HciTestCmdVer::V4,
       "--pwr 11",
       {"tx_test_v4 ch=0 len=255 type=0 phy=1 cte_len=0 cte_type=0 sp_len=0 ant=[] pwr=0xA",
        mem_write(MORVA_RIF, 1), mem_write(MORVA_MODE, 0x1B), mem_write(MORVA_RIF, 0)},
       TestState::TX_DUTY},
      {"MORVA_20 version 4 with CTE and antenna IDs", ChipFamily::MORVA_20, HciTestCmdVer::V4,
       "--chan 10 --len 37 --type 3 --rate 1 --pwr 2 --cte_len 20 --cte_type 1 --SP_len 2 --ant_id 0001",
       {"tx_test_v4 ch=10 len=37 type=3 phy=2 cte_len=20 cte_type=1 sp_len=2 ant=[0x0 0x1] pwr=0xF8",
        mem_write(MORVA_RIF, 1), mem_write(MORVA_20_MODE, 0x12), mem_write(MORVA_RIF, 0)},
       TestState::TX_DUTY},
      {"MORVA_20 version 2: 500K is the coded S=2 PHY", ChipFamily::MORVA_20, HciTestCmdVer::V2,
       "--rate 3 --pwr 11",
       {"tx_test ch=0 len=255 type=0 phy=4", mem_write(MORVA_RIF, 1), mem_write(MORVA_20_MODE, 0x1B),
        mem_write(MORVA_RIF, 0)},
       TestState::TX_DUTY},
      {"TIBRO_1X tone: 32-bit mode write without power", ChipFamily::TIBRO_1X, HciTestCmdVer::V2,
       "--chan 10 --rate 4", {reg_write(TIBRO_MODE, 0x6728000)}, TestState::TX_TONE},
      {"TIBRO_1X: dBm power as a signed byte", ChipFamily::TIBRO_1X, HciTestCmdVer::V2, "--pwr -20",
       {"tx_test_v4 ch=0 len=255 type=0 phy=1 cte_len=0 cte_type=0 sp_len=0 ant=[] pwr=0xEC"},
       TestState::TX_DUTY},
      {"TIBRO_1X infinite: the payload pattern goes first, by debug memory write", ChipFamily::TIBRO_1X,
       HciTestCmdVer::V4, "--type 3 --infinite",
       {mem_write(LC_RFT_CTRL0, 0x1A), "tx_test_v4 ch=0 len=255 type=3 phy=1 cte_len=0 cte_type=0 sp_len=0 ant=[] pwr=0x0"},
       TestState::TX_INFINITE},
      {"LUNDRA takes the TIBRO_1X path", ChipFamily::LUNDRA, HciTestCmdVer::V2, "--chan 39 --rate 2 --pwr 10",
       {"tx_test_v4 ch=39 len=255 type=0 phy=3 cte_len=0 cte_type=0 sp_len=0 ant=[] pwr=0xA"}, TestState::TX_DUTY},
  };
  // Every case runs as a transmit start through the shared checks.
  for (const auto& c : cases) expect_start(c, true);
}

// On receive, the infinite bit goes to RFTESTCNTL after the LE command for VALLEN, and to
// LC_RFT_CTRL0 for TIBRO_1X. A CTE start with version 3 lists its antenna IDs two hex digits each:
// "0102" gives [0x1 0x2].
TEST_F(RadioStart, ReceivePathsPerFamily) {
  const std::vector<StartCase> cases{
      {"VALLEN infinite: the infinite bit after the LE command", ChipFamily::VALLEN, HciTestCmdVer::V2,
       "--chan 3 --infinite", {"rx_test ch=3 phy=1", ble_write(RFTESTCNTL, 0x80000000)}, TestState::RX_INFINITE},
      {"MORVA_20 version 2", ChipFamily::MORVA_20, HciTestCmdVer::V2, "--rate 2", {"rx_test ch=0 phy=3"},
       TestState::RX_DUTY},
      {"MORVA version 3 with CTE", ChipFamily::MORVA, HciTestCmdVer::V3,
       "--chan 4 --rate 1 --cte_len 2 --SP_len 2 --ant_id 0102 --slot 2",
       {"rx_test_v3 ch=4 phy=2 mod=0 cte_len=2 cte_type=0 slot=2 sp_len=2 ant=[0x1 0x2]"}, TestState::RX_DUTY},
      {"TIBRO_1X infinite: 4 to the RF test control register", ChipFamily::TIBRO_1X, HciTestCmdVer::V2,
       "--chan 6 --infinite", {"rx_test ch=6 phy=1", reg_write(LC_RFT_CTRL0, 4)}, TestState::RX_INFINITE},
  };
  // Every case runs as a receive start, with the transmit version left at V2.
  for (const auto& c : cases) expect_start(c, false);
}

// The trace lines keep their runs of blanks, and has_line compares them exactly, without folding.
TEST_F(RadioStart, TraceLinesKeepTheirColumns) {
  use(ChipFamily::VALLEN);
  ASSERT_TRUE(shell->do_txtest("--chan 7 --len 37 --type 2 --rate 1 --pwr 5 --infinite"));
  EXPECT_TRUE(has_line(DbgLevel::TRACE, "Starting TX Test, chan: 7,             type:2, len:37, rate:1,"
                                        "             pwr:5, infinite:True"));
  // The transmit start left TX_INFINITE, which would refuse the receive start unless the state
  // goes back to IDLE.
  shell->state = TestState::IDLE;
  ASSERT_TRUE(shell->do_rxtest("--chan 3"));
  EXPECT_TRUE(has_line(DbgLevel::TRACE, "Starting RX Test, chan: 3,             rate:0, infinite:False"));
}

// patterns is indexed by payload type. Each start sends five lines: the three reset lines, the
// pattern write, then the LE command. So the pattern is the entry at index 3, right after the
// reset.
TEST_F(RadioStart, EveryPayloadTypeHasItsInfinitePattern) {
  const uint32_t patterns[] = {0x0019, 0xF01B, 0xAA1B, 0x001A, 0xFF1B, 0x001B, 0x0F1B, 0x551B};
  for (int type = 0; type < 8; ++type) {
    shell->state = TestState::IDLE;
    use(ChipFamily::TIBRO_1X);
    ASSERT_TRUE(shell->do_txtest("--infinite --type " + std::to_string(type)));
    const auto sent = ops();
    // Asserted first, so sent[3] is never read from a shorter sequence.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[3], mem_write(LC_RFT_CTRL0, patterns[type])) << "type " << type;
  }
}

// Receive uses phy 1 for rate 0 and phy 2 for rate 1, then phy 3 for rates 2, 3 and 4 alike.
TEST_F(RadioStart, ReceiverListensOnOneCodedPhyForTheSlowRates) {
  const int rx_phy_by_rate[] = {1, 2, 3, 3, 3};
  for (int rate = 0; rate <= 4; ++rate) {
    shell->state = TestState::IDLE;
    use(ChipFamily::VALLEN);
    ASSERT_TRUE(shell->do_rxtest("--rate " + std::to_string(rate)));
    EXPECT_EQ(ops().back(), "rx_test ch=0 phy=" + std::to_string(rx_phy_by_rate[rate])) << "rate " << rate;
  }
}

// reset_settle_s is 0.05 s. A TIBRO_1X tone sends the three reset lines and one mode write, so the
// gap between entry 2 and entry 3 must be at least 50 ms.
TEST_F(RadioStart, TibroPausesAfterTheResetBeforeTheStart) {
  use(ChipFamily::TIBRO_1X);
  shell->timings.reset_settle_s = 0.05;
  ASSERT_TRUE(shell->do_txtest("--chan 10 --rate 4"));
  const auto entries = journal();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_GE(entries[3].when - entries[2].when, std::chrono::milliseconds(50));
}

// ---- Failures ---------------------------------------------------------------------------------

TEST_F(RadioStart, ALostAnswerEndsTheSequenceThereAndStillLeavesTheState) {
  // VALLEN infinite TX: reset (5 exchanges), LE command, framed power write (3), infinite bit.
  const std::vector<std::string> full =
      reset_lines(ChipFamily::VALLEN) +
      std::vector<std::string>{"tx_test ch=0 len=255 type=0 phy=1", mem_write(VALLEN_RIF, 1),
                               mem_write(VALLEN_MODE, 0x10), mem_write(VALLEN_RIF, 0), ble_write(RFTESTCNTL, 0x8000)};
  // Exchange 0 is the reset, 2 a reset write, 5 the LE command (the reset takes indices 0-4), 6
  // the first framed power write, and 9 the infinite bit, which is last.
  for (size_t lost : {0u, 2u, 5u, 6u, 9u}) {
    SCOPED_TRACE("answer lost for exchange " + std::to_string(lost));
    // This runs before use() clears the journal, so its version exchange never shows in ops(). It
    // makes sure the previous iteration's lost answer cannot stand in for a reply in this one.
    settle_lost_answers();
    shell->state = TestState::IDLE;
    use(ChipFamily::VALLEN);
    lose_answer_after(static_cast<int>(lost));
    EXPECT_FALSE(shell->do_txtest("--infinite"));
    // The command whose answer is lost is still sent, so the journal holds lost + 1 lines, and
    // nothing after it.
    EXPECT_EQ(ops(), std::vector<std::string>(full.begin(), full.begin() + static_cast<long>(lost) + 1));
    EXPECT_TRUE(has_line(DbgLevel::ERROR, TIMED_OUT));
    EXPECT_EQ(shell->state, TestState::TX_INFINITE);
    chip->clear_faults();
  }
}

// A start that fails at the reset still leaves TX_DUTY. The next start is refused with a WARN and
// sends nothing until do_stoptx returns the state to IDLE.
TEST_F(RadioStart, AFailedStartBlocksTheNextUntilStopped) {
  use(ChipFamily::VALLEN);
  lose_answer_after(0);
  EXPECT_FALSE(shell->do_txtest("--chan 1"));
  EXPECT_EQ(ops(), std::vector<std::string>{"reset"});
  EXPECT_EQ(shell->state, TestState::TX_DUTY);

  clear_journal();
  EXPECT_FALSE(shell->do_txtest("--chan 1"));
  EXPECT_TRUE(has_line(DbgLevel::WARN, "DISALLOWED: System is running test: duty-cycle tx"));
  EXPECT_TRUE(ops().empty());

  shell->do_stoptx();
  EXPECT_EQ(shell->state, TestState::IDLE);
  // This start succeeds and leaves TX_DUTY again, so the forced start below shows that force alone
  // lets it through.
  EXPECT_TRUE(shell->do_txtest("--chan 1"));

  shell->force = true;  // the one-shot path passes the guard
  EXPECT_TRUE(shell->do_txtest("--chan 2"));
}

// With TIBRO_1X, only the LE command's answer decides success. A lost answer to the pattern write
// at index 3 still lets the start go on and succeed.
TEST_F(RadioStart, TibroPatternWriteDoesNotDecideTheStart) {
  use(ChipFamily::TIBRO_1X);
  lose_answer_after(3);  // reset and its two writes answered, the pattern write not
  EXPECT_TRUE(shell->do_txtest("--infinite"));
  EXPECT_EQ(ops().back(), "tx_test_v4 ch=0 len=255 type=0 phy=1 cte_len=0 cte_type=0 sp_len=0 ant=[] pwr=0x0");

  shell->state = TestState::IDLE;
  use(ChipFamily::TIBRO_1X);
  lose_answer_after(3);  // now the start command itself
  // Without --infinite there is no pattern write, so index 3 is the LE command itself. The start
  // fails after four lines and leaves TX_DUTY.
  EXPECT_FALSE(shell->do_txtest(""));
  EXPECT_EQ(ops().size(), 4u);
  EXPECT_EQ(shell->state, TestState::TX_DUTY);
}

TEST_F(RadioStart, MalformedAntennaIdsFailTheCteStartAfterTheReset) {
  struct Case {
    bool transmit;
    const char* options;
  };
  // The antenna IDs are malformed in each case: one has a non-hex character, and the other two
  // have three digits where the IDs take two each.
  for (const Case& c : {Case{true, "--cte_len 2 --SP_len 2 --ant_id 0g01"}, Case{true, "--SP_len 2 --ant_id 001"},
                        Case{false, "--cte_len 2 --SP_len 2 --ant_id 123"}}) {
    SCOPED_TRACE(c.options);
    shell->state = TestState::IDLE;
    use(ChipFamily::MORVA, HciTestCmdVer::V4, HciTestCmdVer::V3);
    EXPECT_FALSE(c.transmit ? shell->do_txtest(c.options) : shell->do_rxtest(c.options));
    // The check happens after the reset, so the reset lines go out, but no LE command or register
    // write follows. Exactly one ERROR line is logged, and the state is still set.
    EXPECT_EQ(ops(), reset_lines(ChipFamily::MORVA));  // no LE command, no register write after it
    EXPECT_EQ(lines_at(DbgLevel::ERROR).size(), 1u);
    EXPECT_EQ(shell->state, c.transmit ? TestState::TX_DUTY : TestState::RX_DUTY);
  }
}

TEST_F(RadioStart, UnknownFamilyRefusesBeforeLookingAtTheOptions) {
  // The second string is both out of range and has an unclosed quote. It still prints no usage,
  // because the family check comes before parsing and logs one WARN per call.
  for (const char* options : {"--chan 5", "--chan 99 '"}) {
    clear_output();
    EXPECT_FALSE(shell->do_txtest(options));
    EXPECT_FALSE(shell->do_rxtest(options));
    EXPECT_EQ(lines_at(DbgLevel::WARN), (std::vector<std::string>{"unknown platform", "unknown platform"}));
    EXPECT_EQ(out(), "");
  }
  // Neither call reaches the chip and neither leaves a state, across both strings.
  EXPECT_TRUE(journal().empty());
  EXPECT_EQ(shell->state, TestState::IDLE);
}

TEST_F(RadioStart, OptionsThatDoNotParsePrintHelpAndNeverReachTheChip) {
  struct Case {
    ChipFamily family;
    bool transmit;
    const char* options;
  };
  // Each string fails to parse. Among the reasons: a channel or length outside its range, a power
  // not allowed for the family (9 on VALLEN, 1 on TIBRO_1X), an unclosed quote, an unknown option,
  // --rate with no value, and CTE or slot options on VALLEN, which has none.
  const std::vector<Case> cases{
      {ChipFamily::VALLEN, true, "--chan 77"},          {ChipFamily::VALLEN, true, "--pwr 9"},
      {ChipFamily::VALLEN, true, "--chan '5"},          {ChipFamily::VALLEN, true, "--bogus 1"},
      {ChipFamily::VALLEN, true, "--len 0"},            {ChipFamily::VALLEN, true, "--rate"},
      {ChipFamily::VALLEN, true, "--cte_len 2"},        {ChipFamily::TIBRO_1X, true, "--pwr 1"},
      {ChipFamily::MORVA, true, "--SP_len 1"},          {ChipFamily::VALLEN, false, "--slot 2"},
      {ChipFamily::MORVA_20, false, "--chan 77"},       {ChipFamily::TIBRO_1X, false, "--chan 5 \"x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    use(c.family);
    EXPECT_FALSE(c.transmit ? shell->do_txtest(c.options) : shell->do_rxtest(c.options));
    // Parse failures print the parser's usage, so the output must start with it.
    EXPECT_EQ(out().rfind(c.transmit ? "usage: txtest" : "usage: rxtest", 0), 0u);
    EXPECT_TRUE(journal().empty());
    // The state stays IDLE, so the cases can run one after another without a reset.
    EXPECT_EQ(shell->state, TestState::IDLE);
  }
}

}  // namespace

namespace {

// The chip refuses one command of a start; the start stops there and says so.
struct RefusedStart {
  // refused_opcode and status are given to refuse(). error is the single ERROR line expected,
  // naming the refused command and the reason for its status.
  const char* what;
  ChipFamily family;
  HciTestCmdVer version;
  bool transmit;
  const char* options;
  uint16_t refused_opcode;
  uint8_t status;
  std::vector<std::string> sent;  // everything the chip received, the refused command last
  const char* error;
};

TEST_F(RadioStart, AChipThatRefusesTheStartEndsTheSequenceWithItsReason) {
  const char* const TX_PARAMS = "LE Enhanced Transmitter Test refused by the chip: status 0x12 (Invalid HCI Command Parameters)";
  // The TIBRO_1X version 2 case refuses the same opcode as the MORVA_20 version 4 case, because
  // TIBRO_1X sends the v4 command. The last two cases refuse the reset or one of its writes, so no
  // test command is ever sent.
  const std::vector<RefusedStart> cases{
      {"VALLEN TX", ChipFamily::VALLEN, HciTestCmdVer::V2, true, "--chan 5", 0x2034, 0x12,
       reset_lines(ChipFamily::VALLEN) + std::vector<std::string>{"tx_test ch=5 len=255 type=0 phy=1"}, TX_PARAMS},
      {"MORVA_20 TX version 4", ChipFamily::MORVA_20, HciTestCmdVer::V4, true, "--pwr 6", 0x207B, 0x0C,
       reset_lines(ChipFamily::MORVA_20) +
           std::vector<std::string>{"tx_test_v4 ch=0 len=255 type=0 phy=1 cte_len=0 cte_type=0 sp_len=0 ant=[] pwr=0x0"},
       "LE Transmitter Test v4 refused by the chip: status 0x0C (Command Disallowed)"},
      {"TIBRO_1X TX", ChipFamily::TIBRO_1X, HciTestCmdVer::V2, true, "--chan 9", 0x207B, 0x01,
       reset_lines(ChipFamily::TIBRO_1X) +
           std::vector<std::string>{"tx_test_v4 ch=9 len=255 type=0 phy=1 cte_len=0 cte_type=0 sp_len=0 ant=[] pwr=0x0"},
       "LE Transmitter Test v4 refused by the chip: status 0x01 (Unknown HCI Command)"},
      {"VALLEN RX", ChipFamily::VALLEN, HciTestCmdVer::V2, false, "--chan 3 --infinite", 0x2033, 0x12,
       reset_lines(ChipFamily::VALLEN) + std::vector<std::string>{"rx_test ch=3 phy=1"},
       "LE Enhanced Receiver Test refused by the chip: status 0x12 (Invalid HCI Command Parameters)"},
      {"MORVA RX version 3", ChipFamily::MORVA, HciTestCmdVer::V3, false, "--cte_len 2 --SP_len 2 --ant_id 0102", 0x204F,
       0x12,
       reset_lines(ChipFamily::MORVA) +
           std::vector<std::string>{"rx_test_v3 ch=0 phy=1 mod=0 cte_len=2 cte_type=0 slot=1 sp_len=2 ant=[0x1 0x2]"},
       "LE Receiver Test v3 refused by the chip: status 0x12 (Invalid HCI Command Parameters)"},
      {"LUNDRA RX infinite", ChipFamily::LUNDRA, HciTestCmdVer::V2, false, "--infinite", 0x2033, 0x0C,
       reset_lines(ChipFamily::LUNDRA) + std::vector<std::string>{"rx_test ch=0 phy=1"},
       "LE Enhanced Receiver Test refused by the chip: status 0x0C (Command Disallowed)"},
      {"TIBRO_1X reset refused", ChipFamily::TIBRO_1X, HciTestCmdVer::V2, true, "--chan 9", 0x0C03, 0x3A, {"reset"},
       "HCI Reset refused by the chip: status 0x3A (Controller Busy)"},
      {"MORVA: the reset's register write refused", ChipFamily::MORVA, HciTestCmdVer::V2, true, "--rate 4", 0xFC02, 0x12,
       {"reset", mem_write(MORVA_RIF, 1)},
       "Debug Memory Write refused by the chip: status 0x12 (Invalid HCI Command Parameters)"},
  };
  for (const RefusedStart& c : cases) {
    SCOPED_TRACE(c.what);
    shell->state = TestState::IDLE;
    use(c.family, c.transmit ? c.version : HciTestCmdVer::V2, c.transmit ? HciTestCmdVer::V2 : c.version);
    // The refusal is set after use(), and clear_faults at the end of the loop removes it before
    // the next case.
    refuse(c.refused_opcode, c.status);
    EXPECT_FALSE(c.transmit ? shell->do_txtest(c.options) : shell->do_rxtest(c.options));
    // The refused command is the last line: a refusal stops the sequence at once.
    EXPECT_EQ(ops(), c.sent);
    EXPECT_EQ(lines_at(DbgLevel::ERROR), std::vector<std::string>{c.error});
    EXPECT_FALSE(has_line_containing(DbgLevel::INFO, "Test command"));
    EXPECT_NE(shell->state, TestState::IDLE);  // a failed start still blocks the next one
    chip->clear_faults();
  }
}

}  // namespace
