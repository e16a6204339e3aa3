// The engine object itself: construction, the test-state guard, option handling and the register
// access every procedure builds on, against the virtual chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "chipsim/chip_model.h"
#include "co_hci/co_opcodes.h"
#include "support/sim_fixture.h"

namespace {

using app_cmds::AppShell;
using app_cmds::TestState;

constexpr const char* TIMED_OUT = "HCI task timed out for attempt 1";

TEST(EngineConstruction, BaudTextIsCheckedBeforeThePortIsOpened) {
  // A port that cannot open would fail differently: the baud rate must be refused first.
  EXPECT_THROW(AppShell("/nonexistent/tty", "fast"), std::invalid_argument);
  // A fraction and an empty text are refused the same way, so only a whole number passes.
  EXPECT_THROW(AppShell("/nonexistent/tty", "115200.5"), std::invalid_argument);
  EXPECT_THROW(AppShell("/nonexistent/tty", ""), std::invalid_argument);
}

TEST(EngineConstruction, StartsIdleOnAnOpenPortUntilClosed) {
  chipsim::VirtualChip chip;
  chip.start();
  // The port path comes from the virtual chip and the timings from the fixture's short sets, so no
  // fixture object is needed here.
  AppShell shell(chip.port_path(), "230400", false, SimFixture::short_transport_timings(),
                 SimFixture::short_engine_timings());
  // The baud text "230400" comes back as the integer 230400.
  EXPECT_EQ(shell.baud, 230400);
  EXPECT_EQ(shell.port, chip.port_path());
  EXPECT_EQ(shell.state, TestState::IDLE);
  EXPECT_FALSE(shell.force);
  EXPECT_EQ(shell.tx_count, 0);
  // The port is open from construction on; if_close is what ends it.
  EXPECT_TRUE(shell.if_is_open());
  shell.if_close();
  EXPECT_FALSE(shell.if_is_open());
}

class EngineCore : public SimFixture {};

// Each case runs twice: once unforced, where a refusal logs exactly its one message at its level,
// and once with force set, where every case passes with no output at all.
TEST_F(EngineCore, StateGuardRefusesWithItsMessagesUnlessForced) {
  struct Case {
    TestState current, desired;
    bool allowed;
    DbgLevel level;
    std::string message;
  };
  // Leaving a running test for IDLE is refused at WARN; asking for a test that differs from the
  // current state, whether idle or another test, is refused at INFO with padded names of both.
  const std::vector<Case> cases{
      {TestState::IDLE, TestState::IDLE, true, DbgLevel::INFO, ""},
      {TestState::TX_DUTY, TestState::TX_DUTY, true, DbgLevel::INFO, ""},
      {TestState::TX_DUTY, TestState::IDLE, false, DbgLevel::WARN,
       "DISALLOWED: System is running test: duty-cycle tx"},
      {TestState::RX_INFINITE, TestState::IDLE, false, DbgLevel::WARN,
       "DISALLOWED: System is running test: infinite rx"},
      {TestState::IDLE, TestState::TX_TONE, false, DbgLevel::INFO,
       "DISALLOWED: System is not running:" + std::string(25, ' ') + "single tone tx, current state :" +
           std::string(29, ' ') + "idle"},
      {TestState::TX_INFINITE, TestState::RX_DUTY, false, DbgLevel::INFO,
       "DISALLOWED: System is not running:" + std::string(25, ' ') + "duty-cycle rx, current state :" +
           std::string(29, ' ') + "infinite tx"},
  };
  for (const auto& c : cases) {
    clear_output();
    shell->state = c.current;
    EXPECT_EQ(shell->check_state(c.desired), c.allowed) << c.message;
    if (c.allowed) EXPECT_TRUE(lines().empty());
    else EXPECT_EQ(lines_at(c.level), std::vector<std::string>{c.message});

    clear_output();
    shell->force = true;
    EXPECT_TRUE(shell->check_state(c.desired));
    EXPECT_TRUE(lines().empty());
    // force is reset so the next case starts unforced.
    shell->force = false;
  }
}

TEST_F(EngineCore, RegisterOperationsSendTheirPacketsAndReadBack) {
  struct Case {
    const char* what;
    std::function<bool()> operation;
    Bytes packet;
  };
  // Packets are H4 commands: 0x01, the opcode low byte first, the parameter length, then the
  // parameters. memory_write(0x40153010, 1) gives opcode 0xFC02, ten parameter bytes, the address
  // as 10 30 15 40 and the value as 01 00 00 00; ble_reg_write_cmd(0x40, 0x1234) gives 0xFC31 with
  // 40 00 and 34 12 00 00.
  const std::vector<Case> cases{
      {"memory_write", [&] { return shell->memory_write(0x40153010, 1); },
       {0x01, 0x02, 0xFC, 0x0A, 0x10, 0x30, 0x15, 0x40, 0x20, 0x04, 0x01, 0x00, 0x00, 0x00}},
      {"ble_reg_write_cmd", [&] { return shell->ble_reg_write_cmd(0x40, 0x1234); },
       {0x01, 0x31, 0xFC, 0x06, 0x40, 0x00, 0x34, 0x12, 0x00, 0x00}},
      {"memory_write_tibro", [&] { return shell->memory_write_tibro(app_cmds::LC_RFT_CTRL0_ADDR, 4); },
       {0x01, 0x31, 0xFC, 0x08, 0xCC, 0x00, 0x12, 0x40, 0x04, 0x00, 0x00, 0x00}},
      {"rftestcntl_write", [&] { return shell->rftestcntl_write(0x80000000); },
       {0x01, 0x31, 0xFC, 0x06, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x80}},
  };
  for (const auto& c : cases) {
    clear_journal();
    EXPECT_TRUE(c.operation()) << c.what;
    ASSERT_EQ(journal().size(), 1u) << c.what;
    EXPECT_EQ(journal().front().raw, c.packet) << c.what;
  }
  EXPECT_EQ(lines_at(DbgLevel::ERROR), std::vector<std::string>{});
  // Each write through the register command confirms itself; the RF test control write says so first.
  const std::vector<std::string> info = lines_at(DbgLevel::INFO);
  // Three: the three 0xFC31 packets; the 0xFC02 memory_write adds no such line.
  EXPECT_EQ(std::count(info.begin(), info.end(), "reg. write succeeded"), 3);
  auto announced = std::find(info.begin(), info.end(), "RFTESTCNTL writing");
  ASSERT_NE(announced, info.end());
  // A success line must come after the announcement, not just anywhere.
  EXPECT_NE(std::find(announced, info.end(), "reg. write succeeded"), info.end());

  // What was written reads back through both read forms.
  EXPECT_EQ(shell->memory_read(0x40153010), 1u);
  // The virtual chip keeps what was written, so each read returns the value written above.
  EXPECT_EQ(shell->ble_reg_rd_cmd(0x40), 0x1234u);
  EXPECT_EQ(shell->memory_read_tibro(app_cmds::LC_RFT_CTRL0_ADDR), 4u);
  EXPECT_EQ(shell->ble_reg_rd_cmd(app_cmds::RFTESTCNTL_REG), 0x80000000u);
}

TEST_F(EngineCore, RegisterOperationsTurnEveryErrorIntoAnErrorLineAndTheFailureValue) {
  // No answer: one attempt only, then the time-out text.
  drop_answers(6);
  // Six dropped answers, one per call below: each returns 0 or false and adds one time-out line.
  EXPECT_EQ(shell->memory_read(0x40153010), 0u);
  EXPECT_FALSE(shell->memory_write(0x40153010, 1));
  EXPECT_EQ(shell->ble_reg_rd_cmd(0xD4), 0u);
  EXPECT_FALSE(shell->ble_reg_write_cmd(0xD4, 1));
  EXPECT_EQ(shell->memory_read_tibro(app_cmds::LC_RFT_CTRL0_ADDR), 0u);
  EXPECT_FALSE(shell->rftestcntl_write(0));
  EXPECT_EQ(lines_at(DbgLevel::ERROR), std::vector<std::string>(6, TIMED_OUT));
  EXPECT_FALSE(has_line(DbgLevel::INFO, "reg. write succeeded"));
  EXPECT_TRUE(has_line(DbgLevel::INFO, "Sent HCI command, attempt 1/1"));
  EXPECT_FALSE(has_line_containing(DbgLevel::INFO, "Retrying"));
  // The chip's faults are cleared so the next part does not meet any that are left.
  chip->clear_faults();

  // Values that do not fit their fields never reach the chip.
  clear_output();
  clear_journal();
  // A register that needs more than 16 bits, a negative register and a value above 32 bits each
  // log one ERROR line and send nothing.
  EXPECT_FALSE(shell->ble_reg_write_cmd(0x10000, 1));
  EXPECT_EQ(shell->ble_reg_rd_cmd(-1), 0u);
  EXPECT_FALSE(shell->memory_write(0x40153010, 0x100000000));
  EXPECT_EQ(lines_at(DbgLevel::ERROR).size(), 3u);
  EXPECT_TRUE(journal().empty());
}

TEST_F(EngineCore, ProcessArgsPrintsHelpOnFailureAndOnRequest) {
  OptionParser parser("calfreq", "Frequency Cal. init");
  parser.add_int("--ch", {0, 1, 2, 39}, "[0-39]", 0, "BLE Channel Index").add_flag("--infinite", "");

  // A unique prefix with a joined value and a prefix of a flag both parse, and nothing is printed
  // on success.
  auto parsed = shell->process_args(parser, "--c=39 --inf");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->get_int("--ch"), 39);
  EXPECT_TRUE(parsed->flag("--infinite"));
  EXPECT_EQ(out(), "");

  const std::vector<std::pair<std::string, std::string>> refused{
      {"--ch 77", "calfreq: error: argument --ch: invalid choice: 77 (choose from 0, 1, 2, 39)"},
      {"--ch '5", "calfreq: error: unbalanced quote or trailing backslash"},
      {"--ch 5\\", "calfreq: error: unbalanced quote or trailing backslash"},
      {"-h", ""},
  };
  // Every refusal prints the whole help text to out; an error line is logged only when there is
  // one, so -h gives the help alone.
  for (const auto& [text, error] : refused) {
    clear_output();
    EXPECT_FALSE(shell->process_args(parser, text)) << text;
    EXPECT_EQ(out(), parser.help_text()) << text;
    EXPECT_EQ(lines_at(DbgLevel::ERROR), error.empty() ? std::vector<std::string>{} : std::vector{error});
  }
}

TEST_F(EngineCore, ACommandGivenUpWhileThePortIsGoneIsNeverWritten) {
  // unplug makes the shell lose its port; the test waits for that WARN line before asking for
  // anything.
  set_family(ChipFamily::TIBRO_1X);
  chip->unplug();
  ASSERT_TRUE(wait_for_line(DbgLevel::WARN, "Serial connection failed: "));
  // Its caller is told the read failed; the read must not reach the chip seconds later.
  EXPECT_EQ(shell->try_reportrssi(), std::nullopt);
  EXPECT_TRUE(has_line(DbgLevel::WARN, "Dropped unsent HCI command 0101fc06386215402004: no caller waits for it"));

  chip->replug();
  ASSERT_TRUE(wait_for_line(DbgLevel::INFO, "Connected to "));
  EXPECT_TRUE(shell->memory_write(0x20000000, 1));
  // After the port comes back the journal holds only the new 0xFC02 write, which shows the dropped
  // command was never sent.
  EXPECT_EQ(journal_opcodes(), std::vector<uint16_t>{0xFC02});
}

}  // namespace
