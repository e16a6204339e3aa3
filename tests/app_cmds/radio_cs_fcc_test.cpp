// Channel-sounding forms of the radio tests: the mode register carries the 1 MHz channel, the
// LE command on channel 0 triggers, the power goes in by read-modify-write; and the standard
// channel-sounding test commands.
#include <gtest/gtest.h>

#include <thread>

#include <string>
#include <vector>

#include "radio_fixture.h"

namespace {

using app_cmds::TestState;
using namespace radio_test;

constexpr uint32_t MODE = 0x401540F4;

class RadioCsFcc : public RadioFixture {
 protected:
  void SetUp() override {
    RadioFixture::SetUp();
    use(ChipFamily::TIBRO_1X);
  }
  void restart(ChipFamily family = ChipFamily::TIBRO_1X) {
    shell->state = TestState::IDLE;
    use(family);
  }
};

TEST_F(RadioCsFcc, TransmitStartsPerRate) {
  struct Case {
    const char* options;
    std::vector<std::string> after_reset;
    TestState state;
  };
  const std::vector<Case> cases{
      {"--chan 40 --rate 0 --pwr 6",
       {reg_write(MODE, 0x150000), "tx_test ch=0 len=255 type=0 phy=1", "read reg[0x401540F4]",
        reg_write(MODE, 0x150016)},
       TestState::TX_DUTY},
      {"--chan 40 --rate 4 --pwr 6",
       {reg_write(MODE, 0x6750000), "read reg[0x401540F4]", reg_write(MODE, 0x6750016)}, TestState::TX_TONE},
      {"--chan 3 --rate 1 --type 1 --len 20 --infinite --pwr 10",
       {reg_write(MODE, 0x106000), "tx_test ch=0 len=20 type=1 phy=2", mem_write(LC_RFT_CTRL0, 0xF01B),
        "read reg[0x401540F4]", reg_write(MODE, 0x10601A)},
       TestState::TX_INFINITE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    restart();
    EXPECT_TRUE(shell->do_txtest(c.options, true));
    EXPECT_EQ(ops(), reset_lines(ChipFamily::TIBRO_1X) + c.after_reset);
    EXPECT_EQ(shell->state, c.state);
  }
}

TEST_F(RadioCsFcc, ReceiveStartWritesTheChannelThenTriggersOnChannelZero) {
  EXPECT_TRUE(shell->do_rxtest("--chan 40 --infinite", true));
  EXPECT_EQ(ops(), reset_lines(ChipFamily::TIBRO_1X) + std::vector<std::string>({reg_write(MODE, 0x150000),
                                                                                  "rx_test ch=0 phy=1",
                                                                                  reg_write(LC_RFT_CTRL0, 4)}));
  EXPECT_EQ(shell->state, TestState::RX_INFINITE);

  restart();
  lose_answer_after(3);  // the channel write after the reset
  EXPECT_FALSE(shell->do_rxtest("--chan 40", true));
  EXPECT_EQ(ops().size(), 4u);
  EXPECT_EQ(shell->state, TestState::RX_DUTY);
}

TEST_F(RadioCsFcc, OnlyThePowerWriteDecidesTheTransmitStart) {
  lose_answer_after(3);  // reset and its writes answered, the channel write not
  EXPECT_TRUE(shell->do_txtest("--chan 40 --pwr 6", true));
  EXPECT_EQ(ops().back(), reg_write(MODE, 0x150016));
  EXPECT_TRUE(has_line(DbgLevel::ERROR, TIMED_OUT));

  restart();
  lose_answer_after(0);  // a failed reset ends the start before any radio write
  EXPECT_FALSE(shell->do_txtest("--chan 40", true));
  EXPECT_EQ(ops(), std::vector<std::string>{"reset"});
  EXPECT_EQ(shell->state, TestState::TX_DUTY);
}

TEST_F(RadioCsFcc, NegativePowerCannotBeWrittenToTheModeRegister) {
  EXPECT_FALSE(shell->do_txtest("--chan 40 --pwr -20", true));
  const auto sent = ops();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "read reg[0x401540F4]");  // the power write was refused, not sent
  EXPECT_EQ(shell->state, TestState::TX_DUTY);
  EXPECT_FALSE(lines_at(DbgLevel::ERROR).empty());
}

TEST_F(RadioCsFcc, TestModeTwoFromTxtestLeavesTheStateAlone) {
  EXPECT_TRUE(shell->do_txtest("--chan 20 --pwr 10", true, true));
  EXPECT_EQ(ops(), std::vector<std::string>{"cs_test ch=20 pwr=0xA t_sw=0 ant_cfg=0 tone_ext=0"});
  EXPECT_EQ(shell->state, TestState::IDLE);

  clear_journal();
  EXPECT_FALSE(shell->do_txtest("--chan 20 --pwr -20", true, true));  // a negative byte cannot be packed
  EXPECT_TRUE(journal().empty());
  EXPECT_EQ(shell->state, TestState::IDLE);

  // On the other families the channel-sounding flags change nothing.
  restart(ChipFamily::VALLEN);
  EXPECT_TRUE(shell->do_txtest("--chan 20 --pwr 1", true, true));
  EXPECT_EQ(shell->state, TestState::TX_DUTY);
  EXPECT_EQ(ops().back(), mem_write(0x50003010, 0));
}

TEST_F(RadioCsFcc, TestCommandsCheckTheirSettingsAndGiveUpAfterOneAttempt) {
  EXPECT_TRUE(shell->start_cs_test_mode2_tibro(20, 0xEC, 4, 2, 3));
  EXPECT_TRUE(shell->start_cs_hop_tx_tibro(7, 0x7F));
  EXPECT_TRUE(shell->stop_cs_hop_tx_tibro());
  EXPECT_EQ(ops(), (std::vector<std::string>{"cs_test ch=20 pwr=0xEC t_sw=4 ant_cfg=2 tone_ext=3",
                                             "cs_test ch=7 pwr=0x7F t_sw=0 ant_cfg=0 tone_ext=0", "cs_end"}));

  clear_journal();
  EXPECT_FALSE(shell->start_cs_test_mode2_tibro(20, 0x7F, 3));
  EXPECT_TRUE(has_line(DbgLevel::ERROR, "t_sw_time must be one of {0x00 (0us), 0x01 (1us), 0x02 (2us), "
                                        "0x04 (4us), 0x0A (10us)}, got 3"));
  EXPECT_FALSE(shell->start_cs_hop_tx_tibro(256, 0x7F));
  EXPECT_TRUE(journal().empty());

  lose_answer_after(0);
  EXPECT_FALSE(shell->start_cs_hop_tx_tibro(7, 0x7F));
  EXPECT_EQ(journal().size(), 1u);
  EXPECT_TRUE(has_line(DbgLevel::ERROR, TIMED_OUT));
}

TEST_F(RadioCsFcc, TheChipsRefusalOfATestCommandIsAFailure) {
  // Channel 0 is no channel-sounding channel: the chip refuses it in its Command Status.
  EXPECT_FALSE(shell->start_cs_hop_tx_tibro(0, 0x7F));
  EXPECT_TRUE(has_line(DbgLevel::ERROR, "LE CS Test refused by the chip: status 0x12 (Invalid HCI Command Parameters)"));
  // Nothing runs, so there is nothing to end.
  EXPECT_FALSE(shell->stop_cs_hop_tx_tibro());
  EXPECT_TRUE(has_line(DbgLevel::ERROR, "LE CS Test End refused by the chip: status 0x0C (Command Disallowed)"));

  // An unrelated event while the command waits does not complete it: only its own answer does.
  clear_journal();
  drop_answers();
  std::thread unrelated([&] {
    if (wait_for_journal(1)) chip->send_unsolicited({0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00});
  });
  EXPECT_FALSE(shell->start_cs_test_mode2_tibro(20, 0x7F));
  unrelated.join();
  EXPECT_TRUE(has_line(DbgLevel::INFO, "[RX] 040e0401030c00"));
  EXPECT_TRUE(has_line(DbgLevel::ERROR, TIMED_OUT));
}

}  // namespace
