// Stopping tests: the stop chosen by the recorded state, its packet count, the resets it sends,
// and that every stop ends idle even when its exchanges fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chipsim/chip_model.h"
#include "radio_fixture.h"

namespace {

using app_cmds::TestState;
using namespace radio_test;

class RadioStop : public RadioFixture {
 protected:
  // Starts a test, lets the chip run it for a simulated second, and forgets what the start sent.
  void started(ChipFamily family, bool transmit, const std::string& options) {
    // Forcing IDLE first lets a second start within one test pass the state check even while the
    // previous test is still recorded as running.
    shell->state = TestState::IDLE;
    use(family);
    ASSERT_TRUE(transmit ? shell->do_txtest(options) : shell->do_rxtest(options));
    // A simulated second of running gives the chip's packet counters a nonzero value to report.
    chip->model().advance_clock(1.0);
    // Clearing the journal and the output leaves ops() and out() holding only what the stop itself
    // does.
    clear_journal();
    clear_output();
  }
};

// On VALLEN a duty TX stop sends LE Test End and then reads BLE register 0xD4, and it sends no
// reset lines.
TEST_F(RadioStop, DutyTxCountsFromTheControllerRegisterWithoutAReset) {
  started(ChipFamily::VALLEN, true, "--len 37");
  shell->do_stoptx();
  EXPECT_EQ(ops(), (std::vector<std::string>{"test_end", "read ble[0xD4]"}));
  const uint32_t sent = chip->model().read_ble_reg(TX_PKT_COUNT);
  EXPECT_GT(sent, 0u);
  // tx_count is taken straight from the controller register that the stop read.
  EXPECT_EQ(shell->tx_count, sent);
  // The expected text keeps the two spaces after "=", as the shell prints it.
  EXPECT_TRUE(has_line(DbgLevel::INFO, "Stopping TX - tx count =  " + std::to_string(sent)));
  EXPECT_EQ(shell->state, TestState::IDLE);
  // The count appears only as an INFO log line, and nothing goes to the plain output.
  EXPECT_EQ(out(), "");
}

// These families take the count from a tx_nop query after LE Test End, and then always append
// their own reset sequence.
TEST_F(RadioStop, DutyTxOnTibroAndLundraAsksTheVendorCounterThenResets) {
  for (ChipFamily family : {ChipFamily::TIBRO_1X, ChipFamily::LUNDRA}) {
    SCOPED_TRACE(chip_family_name(family));
    started(family, true, "--len 37");
    shell->do_stoptx();
    EXPECT_EQ(ops(), std::vector<std::string>({"test_end", "tx_nop"}) + reset_lines(family));
    EXPECT_GT(shell->tx_count, 0);
    EXPECT_TRUE(has_line(DbgLevel::INFO, "Stopping TX - tx count =  " + std::to_string(shell->tx_count)));
    EXPECT_EQ(shell->state, TestState::IDLE);
  }
}

// Infinite tests are ended with LE Test End followed by a reset, while tone tests started with
// "--rate 4" skip LE Test End and are only reset.
TEST_F(RadioStop, EachKindOfTestEndsItsOwnWay) {
  struct Case {
    const char* what;
    ChipFamily family;
    bool transmit;
    const char* options;
    std::vector<std::string> sent;
    const char* printed;
  };
  const std::vector<Case> cases{
      {"infinite RX on MORVA", ChipFamily::MORVA, false, "--infinite",
       std::vector<std::string>{"test_end"} + reset_lines(ChipFamily::MORVA), "Stopping RX\n"},
      {"tone on MORVA_20: no LE Test End", ChipFamily::MORVA_20, true, "--rate 4", reset_lines(ChipFamily::MORVA_20),
       "Stopping TX\n"},
      {"infinite TX on VALLEN", ChipFamily::VALLEN, true, "--infinite",
       std::vector<std::string>{"test_end"} + reset_lines(ChipFamily::VALLEN), "Stopping TX\n"},
      {"infinite TX on LUNDRA", ChipFamily::LUNDRA, true, "--infinite",
       std::vector<std::string>{"test_end"} + reset_lines(ChipFamily::LUNDRA), "Stopping TX\n"},
      {"tone on TIBRO_1X", ChipFamily::TIBRO_1X, true, "--rate 4", reset_lines(ChipFamily::TIBRO_1X),
       "Stopping TX\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    started(c.family, c.transmit, c.options);
    if (c.transmit) {
      shell->do_stoptx();
    } else {
      EXPECT_EQ(shell->do_stoprx(), 0);
    }
    EXPECT_EQ(ops(), c.sent);
    EXPECT_EQ(out(), c.printed);
    EXPECT_EQ(shell->state, TestState::IDLE);
    // None of these stops counts packets, so tx_count stays at 0.
    EXPECT_EQ(shell->tx_count, 0);
  }
}

// A duty RX stop sends LE Test End alone and returns the received count instead of storing it.
TEST_F(RadioStop, DutyRxReturnsTheReceivedCountWithoutAReset) {
  started(ChipFamily::MORVA_20, false, "--chan 2");
  const int received = shell->do_stoprx();
  EXPECT_GT(received, 0);
  EXPECT_EQ(ops(), std::vector<std::string>{"test_end"});
  EXPECT_EQ(out(), "Stopping RX\n");
  EXPECT_TRUE(has_line(DbgLevel::INFO, "LE Test End command succeeded"));
  EXPECT_EQ(shell->state, TestState::IDLE);
}

// A stop for the other direction leaves the recorded state as it is and returns 0.
TEST_F(RadioStop, AStopForTheOtherDirectionDoesNothing) {
  started(ChipFamily::VALLEN, true, "");
  EXPECT_EQ(shell->do_stoprx(), 0);
  EXPECT_EQ(shell->state, TestState::TX_DUTY);

  started(ChipFamily::VALLEN, false, "");
  shell->do_stoptx();
  EXPECT_EQ(shell->state, TestState::RX_DUTY);

  // From IDLE both stops do nothing at all: no chip traffic, no output and no log lines.
  shell->state = TestState::IDLE;
  shell->do_stoptx();
  EXPECT_EQ(shell->do_stoprx(), 0);
  EXPECT_TRUE(journal().empty());
  EXPECT_EQ(out(), "");
  EXPECT_TRUE(lines().empty());
}

// From idle, do_reset sends only the family reset sequence.
TEST_F(RadioStop, ResetStopsFirstSoANeedfulTestIsResetTwice) {
  use(ChipFamily::MORVA);
  shell->do_reset();
  EXPECT_EQ(ops(), reset_lines(ChipFamily::MORVA));
  EXPECT_EQ(shell->state, TestState::IDLE);

  // With an infinite test running, do_reset first stops it (LE Test End plus a reset) and then
  // sends its own reset, so the sequence appears twice.
  started(ChipFamily::TIBRO_1X, true, "--infinite");
  shell->do_reset();
  EXPECT_EQ(ops(), std::vector<std::string>{"test_end"} + reset_lines(ChipFamily::TIBRO_1X) +
                       reset_lines(ChipFamily::TIBRO_1X));
  EXPECT_EQ(shell->state, TestState::IDLE);
}

// With no family chosen, only a bare "reset" goes out, and an error reports that there is no
// register map.
TEST_F(RadioStop, ResetWithoutAFamilyResetsTheChipAndReportsTheMissingRegisterMap) {
  shell->do_reset();
  EXPECT_EQ(ops(), std::vector<std::string>{"reset"});
  EXPECT_TRUE(has_line_containing(DbgLevel::ERROR, "no register map"));
}

// lose_answer_after(n) lets n answers through and drops the later ones.
TEST_F(RadioStop, FailedExchangesStillEndIdleWithACountOfZero) {
  started(ChipFamily::VALLEN, true, "");
  lose_answer_after(1);  // LE Test End answered, the counter read not
  shell->do_stoptx();
  EXPECT_EQ(ops(), (std::vector<std::string>{"test_end", "read ble[0xD4]"}));
  // A counter read that gets no answer falls back to a count of 0, yet the stop still ends idle.
  EXPECT_EQ(shell->tx_count, 0);
  EXPECT_TRUE(has_line(DbgLevel::INFO, "Stopping TX - tx count =  0"));
  EXPECT_EQ(shell->state, TestState::IDLE);

  started(ChipFamily::TIBRO_1X, false, "");
  lose_answer_after(0);  // no LE Test End answer
  EXPECT_EQ(shell->do_stoprx(), 0);
  // An unanswered LE Test End is logged as a timeout, and the stop returns 0.
  EXPECT_TRUE(has_line(DbgLevel::ERROR, TIMED_OUT));
  EXPECT_EQ(shell->state, TestState::IDLE);

  started(ChipFamily::TIBRO_1X, true, "");
  lose_answer_after(1);  // the vendor counter read gets no answer; the reset still follows
  shell->do_stoptx();
  EXPECT_EQ(ops(), std::vector<std::string>({"test_end", "tx_nop"}) + reset_lines(ChipFamily::TIBRO_1X));
  EXPECT_EQ(shell->tx_count, 0);
  EXPECT_EQ(shell->state, TestState::IDLE);
}

// do_state logs the readable text of the state at TRACE level.
TEST_F(RadioStop, StateCommandShowsTheStateText) {
  shell->state = TestState::TX_TONE;
  shell->do_state();
  EXPECT_TRUE(has_line(DbgLevel::TRACE, "Current state: single tone tx"));
}

}  // namespace
