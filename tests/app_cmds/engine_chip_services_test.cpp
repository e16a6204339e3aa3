// The service exchanges: version, power save, GPIO self test, MCU score, ATE tag, packet
// interval and unsync mode, against the virtual chip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chipsim/chip_model.h"
#include "co_hci/co_opcodes.h"
#include "co_hci/hci_errors.h"
#include "support/sim_fixture.h"

namespace {

constexpr const char* TIMED_OUT = "HCI task timed out for attempt 1";
// The chip benchmarks this long per 32 iterations: long enough that a wait that does not grow
// with the iterations misses a 128-iteration answer.
constexpr double MCU_SECONDS_PER_32 = 0.15;

class ChipServices : public SimFixture {
 protected:
  chipsim::ChipConfig chip_config() const override {
    chipsim::ChipConfig config;
    config.ate_tag = "a0b1c2030405";
    config.mcu_seconds_per_32_iterations = MCU_SECONDS_PER_32;
    return config;
  }
};

TEST_F(ChipServices, VersionAndTagAreReadAndLostAnswersGiveTheFailureValues) {
  EXPECT_EQ(shell->do_hci_version(), std::make_pair(chipsim::CHIP_HCI_VERSION, int{chipsim::CHIP_LMP_SUBVERSION}));
  EXPECT_EQ(shell->do_get_ate_tag(), "a0b1c2030405");
  EXPECT_EQ(journal_opcodes(), (std::vector<uint16_t>{OPCodes::HCI_READ_VER_OPCODE, OPCodes::GET_ATE_TAG}));
  EXPECT_TRUE(lines_at(DbgLevel::ERROR).empty());

  drop_answers(2);
  EXPECT_EQ(shell->do_hci_version(), std::make_pair(0, 0));
  EXPECT_EQ(shell->do_get_ate_tag(), std::nullopt);
  EXPECT_EQ(lines_at(DbgLevel::ERROR), std::vector<std::string>(2, TIMED_OUT));
}

TEST_F(ChipServices, RefusedAnswersKeepWhatTheCallersRelyOn) {
  // Tag and score are kept whatever the status, with a warning; the version falls back to 0.
  refuse(0xF815, 0x03);
  EXPECT_EQ(shell->do_get_ate_tag(), "a0b1c2030405");
  EXPECT_TRUE(has_line(DbgLevel::WARN, "Get ATE Tag refused by the chip: status 0x03 (Hardware Failure); what it "
                                       "answered is kept"));
  refuse(0xF810, 0x01);
  EXPECT_GT(shell->try_get_mcu_score(16, 64).value_or(0), 0);
  EXPECT_TRUE(has_line_containing(DbgLevel::WARN, "Get MCU Score refused by the chip: status 0x01"));
  EXPECT_TRUE(lines_at(DbgLevel::ERROR).empty());

  refuse(0x1001, 0x0C);
  refuse(0x1001, 0x0C);
  EXPECT_EQ(shell->do_hci_version(), std::make_pair(0, 0));
  EXPECT_EQ(shell->try_hci_version(), std::nullopt);
  EXPECT_EQ(lines_at(DbgLevel::ERROR),
            std::vector<std::string>(2, "Read Local Version Information refused by the chip: status 0x0C (Command Disallowed)"));
}

TEST_F(ChipServices, GpioSelfTestFailsQuietlyOnAnErrorStatus) {
  EXPECT_TRUE(shell->do_gpio_self_test({2, 3, 8, 9}));
  ASSERT_EQ(journal().size(), 1u);
  EXPECT_EQ(journal().front().raw, (Bytes{0x01, 0x0E, 0xF8, 0x05, 0x02, 0x02, 0x03, 0x08, 0x09}));

  // Pins the chip does not have wired together: a failed test, not an error.
  EXPECT_FALSE(shell->do_gpio_self_test({4, 5}));
  EXPECT_TRUE(lines_at(DbgLevel::ERROR).empty());

  drop_answers();
  EXPECT_FALSE(shell->do_gpio_self_test({2, 3}));
  EXPECT_EQ(lines_at(DbgLevel::ERROR), std::vector<std::string>{TIMED_OUT});
}

TEST_F(ChipServices, McuScoreWaitGrowsWithTheIterations) {
  // 128 iterations: the chip needs 4 x 0.15 s, the engine waits 4 spans.
  EXPECT_GT(shell->do_get_mcu_score(16, 128), 0);
  ASSERT_EQ(journal().size(), 1u);
  EXPECT_EQ(journal().front().params, (Bytes{0x80, 0x00, 0x10}));
  EXPECT_TRUE(lines_at(DbgLevel::ERROR).empty());

  // Fewer than 32 iterations leave no time to wait at all, not even for a quick answer.
  delay_answers(TEST_HCI_TIMEOUT_S / 2);
  EXPECT_EQ(shell->do_get_mcu_score(16, 31), 0);
  EXPECT_EQ(lines_at(DbgLevel::ERROR), std::vector<std::string>{TIMED_OUT});
  // The engine gave up before the chip could even read the command: let it arrive first.
  ASSERT_TRUE(wait_for_journal(2));

  // A clock that does not fit its byte is refused before anything is sent.
  clear_journal();
  EXPECT_EQ(shell->do_get_mcu_score(300, 64), 0);
  EXPECT_EQ(lines_at(DbgLevel::ERROR).size(), 2u);
  EXPECT_TRUE(journal().empty());
}

TEST_F(ChipServices, IntervalAndUnsyncModeSendTheirDefaultsAndCatchTransportErrors) {
  shell->do_set_dtm_pkt_interval();
  shell->do_set_cs_test_unsync_mode();
  shell->do_set_dtm_pkt_interval(2);
  const auto sent = journal();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].raw, (Bytes{0x01, 0x74, 0xFC, 0x01, 0x05}));
  EXPECT_EQ(sent[1].raw, (Bytes{0x01, 0x75, 0xFC, 0x01, 0x01}));
  EXPECT_EQ(sent[2].params, Bytes{0x02});

  drop_answers();
  EXPECT_NO_THROW(shell->do_set_cs_test_unsync_mode(0));
  EXPECT_EQ(lines_at(DbgLevel::ERROR), std::vector<std::string>{TIMED_OUT});

  // The packer reports a value beyond one byte as an invalid argument, which is caught too.
  clear_journal();
  EXPECT_NO_THROW(shell->do_set_dtm_pkt_interval(300));
  EXPECT_EQ(lines_at(DbgLevel::ERROR).size(), 2u);
  EXPECT_TRUE(journal().empty());
}

TEST_F(ChipServices, PowerSaveIsWrittenRawWithoutWaiting) {
  EXPECT_THROW(shell->do_set_power_save_mode(256), HciInvalidArgument);
  EXPECT_TRUE(shell->do_set_power_save_mode(3));
  ASSERT_TRUE(wait_for_journal(1));
  EXPECT_EQ(journal().front().raw, (Bytes{0x01, 0x0F, 0xF8, 0x01, 0x03}));
  EXPECT_TRUE(has_line(DbgLevel::TRACE, "HCI write: 01 0F F8 01 03 "));
  EXPECT_FALSE(has_line_containing(DbgLevel::INFO, "Sent HCI command"));
}

}  // namespace
