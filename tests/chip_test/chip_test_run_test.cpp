// A chip test cycle against the virtual chip with the scripted utility: the calls and their
// exit statuses, retries and fixed waits, result texts, status lines and what the chip received.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <latch>

#include "chip_test_fixture.h"
#include "co_hci/co_opcodes.h"

namespace {

using chip_test::ResultKey;
using chip_test::Verdict;
using chip_test::VerdictPair;

using ChipTestRun = ChipTestFixture;
using ChipTestVerdicts = ChipTestFixture;

const std::vector<std::string> MEMORY_CALLS = {"test evk sram 0x55", "test evk sram 0xaa", "test evk rram 0x55",
                                               "test evk rram 0xaa", "test evk flash 0x55", "test evk flash 0xaa"};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(ChipTestRun, EveryTestPassingFillsEveryResultAndStartsTheTransmitTest) {
  make_cycle(std::string(MEMORY_ALL_CASE) + ATE_CASE + IO_CASE + MCU_CASE + POWER_CASE);
  run_cycle();

  EXPECT_EQ(utility_calls(), plus(MEMORY_CALLS, {"fwtest evk", "reset evk", "reset evk"}));
  for (ResultKey area : {ResultKey::SRAM, ResultKey::RRAM, ResultKey::FLASH})
    EXPECT_EQ(cycle->results()[area], " Pass:0x55 Pass:0xaa");
  EXPECT_EQ(cycle->results()[ResultKey::TS_SERIAL], "0102030a0b0c");
  EXPECT_EQ(cycle->results()[ResultKey::GPIO], "Pass");
  EXPECT_EQ(cycle->results()[ResultKey::MCU], "Pass: 53");
  EXPECT_EQ(display.result(ResultKey::MCU), "Pass: 53");
  EXPECT_TRUE(cycle->mt_fw_programmed());
  // Six memory items, the end of the memory test, the delay after the IO reset, the MCU test.
  EXPECT_EQ(waits(), (std::vector<double>{2, 2, 2, 2, 2, 2, 5, 4, 2}));
  EXPECT_TRUE(contains(display.statuses(), "start rram test (0xaa)"));
  EXPECT_TRUE(contains(display.statuses(), "Programmed HCI_vendor"));
  EXPECT_TRUE(contains(display.statuses(), "start: MCU Test"));
  EXPECT_EQ(display.status(), "doing Tx, please check power measurement");
  EXPECT_TRUE(display.enabled(VerdictPair::TX_ACTIVE));
  EXPECT_TRUE(has_line(DbgLevel::TRACE, "sram 0x55 testing"));
  EXPECT_TRUE(has_line(DbgLevel::TRACE, "run sh " + dir() + "/util.sh " + dir() + "/calls " + dir() + "/rules fwtest evk"));
  EXPECT_TRUE(has_line(DbgLevel::TRACE, "start tx ch=5, pwr_idx=0, infinite=False"));
  EXPECT_TRUE(lines_at(DbgLevel::WARN).empty());

  const auto entries = journal();
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[0].raw, (Bytes{0x01, 0x15, 0xF8, 0x00}));                          // ATE tag
  EXPECT_EQ(entries[1].raw, (Bytes{0x01, 0x0E, 0xF8, 0x05, 0x02, 0x02, 0x03, 0x08, 0x09}));  // GPIO self test
  EXPECT_EQ(entries[2].raw, (Bytes{0x01, 0x10, 0xF8, 0x03, 0x40, 0x00, 0x10}));       // MCU score
  EXPECT_EQ(entries[3].opcode, 0x0C03);                                                // the TX test's reset
  EXPECT_EQ(shell->state, app_cmds::TestState::TX_DUTY);
  EXPECT_FALSE(cycle->running());
}

TEST_F(ChipTestRun, MemoryExitStatusesDecideRetriesAndResults) {
  set_rules("test evk sram 0x55=1 0\ntest evk sram 0xaa=3\ntest evk rram 0x55=1\ntest evk flash 0xaa=7 3\n");
  make_cycle(MEMORY_ALL_CASE);
  run_cycle();

  EXPECT_EQ(utility_calls(),
            (std::vector<std::string>{"test evk sram 0x55", "test evk sram 0x55", "test evk sram 0xaa",
                                      "test evk rram 0x55", "test evk rram 0x55", "test evk rram 0x55",
                                      "test evk rram 0xaa", "test evk flash 0x55", "test evk flash 0xaa",
                                      "test evk flash 0xaa", "fwtest evk", "reset evk"}));
  EXPECT_EQ(cycle->results()[ResultKey::SRAM], " Pass:0x55 Pass:0xaa");
  EXPECT_EQ(cycle->results()[ResultKey::RRAM], " Fail:0x55 Pass:0xaa");
  EXPECT_EQ(cycle->results()[ResultKey::FLASH], " Pass:0x55 Pass:0xaa");
  EXPECT_EQ(lines_at(DbgLevel::WARN),
            (std::vector<std::string>{"Retry 1 for sram 0x55", "Retry 1 for rram 0x55", "Retry 2 for rram 0x55",
                                      "Retry 3 for rram 0x55", "Retry 1 for flash 0xaa"}));
  EXPECT_EQ(waits(), (std::vector<double>{5, 2, 2, 5, 5, 5, 2, 2, 2, 5, 2, 5}));
  EXPECT_TRUE(cycle->mt_fw_programmed());
}

TEST_F(ChipTestRun, FailuresThatLeaveTheFirmwareUnprogrammedStopEveryOtherTest) {
  struct Case {
    const char* rules;
    std::vector<std::string> calls;
    const char* status;
    const char* error;
  };
  const Case cases[] = {
      {"test evk sram 0x55=2\n",
       {"test evk sram 0x55"},
       "Fatal error during memory test, please check the board.",
       "Fatal error during memory test, please check the board."},
      {"fwtest evk=1\n",
       plus(MEMORY_CALLS, {"fwtest evk", "fwtest evk", "fwtest evk"}),
       "Failed to program HCI_vendor, please check the board.",
       "Failed to program HCI_vendor, please check the board."},
      {"reset evk=1\n", plus(MEMORY_CALLS, {"fwtest evk", "reset evk"}), "Start to program HCI_vendor", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    std::remove((dir() + "/calls").c_str());
    set_rules(c.rules);
    clear_journal();
    make_cycle(std::string(MEMORY_ALL_CASE) + ATE_CASE + IO_CASE + MCU_CASE + POWER_CASE);
    run_cycle();
    EXPECT_EQ(utility_calls(), c.calls);
    EXPECT_EQ(display.status(), c.status);
    EXPECT_EQ(has_line(DbgLevel::ERROR, c.error ? c.error : ""), c.error != nullptr);
    EXPECT_FALSE(cycle->mt_fw_programmed());
    EXPECT_EQ(cycle->results()[ResultKey::GPIO], "");
    EXPECT_TRUE(journal().empty());
    EXPECT_FALSE(display.enabled(VerdictPair::TX_ACTIVE));
  }
  // The fatal status: the areas after it stay empty.
  set_rules("test evk sram 0x55=2\n");
  make_cycle(MEMORY_ALL_CASE);
  run_cycle();
  EXPECT_EQ(cycle->results()[ResultKey::SRAM], " Fail:0x55");
  EXPECT_EQ(cycle->results()[ResultKey::RRAM], "");
  EXPECT_TRUE(contains(lines_at(DbgLevel::WARN), "Retry 3 for programming"));
}

TEST_F(ChipTestRun, UtilityThatCannotStartCountsAsAFailedAttempt) {
  make_cycle(MEMORY_ALL_CASE, std::make_unique<chip_test::HarnelUtil>(chip_test::HarnelCommand{"/nonexistent/python3", {"harnel_util"}}));
  run_cycle();
  EXPECT_EQ(cycle->results()[ResultKey::SRAM], " Fail:0x55 Fail:0xaa");
  EXPECT_EQ(display.status(), "Failed to program HCI_vendor, please check the board.");
  const auto errors = lines_at(DbgLevel::ERROR);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front().rfind("harnel_util could not be started (/nonexistent/python3 harnel_util test evk sram 0x55)", 0), 0u)
      << errors.front();
}

TEST_F(ChipTestRun, McuBoundsAreInclusive) {
  for (const auto& [upper, result] : {std::pair{"53", "Pass: 53"}, std::pair{"52", "Fail: 53"}}) {
    std::string mcu = MCU_CASE;
    mcu.replace(mcu.find(">60<"), 4, std::string(">") + upper + "<");
    make_cycle(std::string(MEMORY_ALL_CASE) + mcu);
    run_cycle();
    EXPECT_EQ(cycle->results()[ResultKey::MCU], result);
  }
}

TEST_F(ChipTestRun, FirmwareFlagCarriesOverToTheNextRun) {
  // IO before Memory: the first run's IO test finds the flag clear, the second run's finds it set.
  make_cycle(std::string(IO_CASE) + MEMORY_ALL_CASE);
  run_cycle();
  EXPECT_EQ(cycle->results()[ResultKey::GPIO], "");
  EXPECT_TRUE(journal().empty());
  press_start_stop();  // Stop: the log
  run_cycle();
  EXPECT_EQ(cycle->results()[ResultKey::GPIO], "Pass");
  EXPECT_EQ(journal_opcodes(), (std::vector<uint16_t>{OPCodes::GPIO_SELF_TEST}));

  // A suite without a memory test never sets the flag: a run only discards the serial buffers.
  make_cycle(std::string(ATE_CASE) + IO_CASE);
  clear_journal();
  run_cycle();
  EXPECT_TRUE(journal().empty());
  EXPECT_EQ(display.status(), "start chip test");
}

TEST_F(ChipTestVerdicts, OperatorStepsStopTxStartRxRetentionThenStopWritesTheLog) {
  make_cycle(std::string(MEMORY_ALL_CASE) + ATE_CASE + IO_CASE + MCU_CASE + POWER_CASE);
  run_cycle();
  clear_journal();

  cycle->verdict_clicked(engine(), VerdictPair::TX_ACTIVE, Verdict::PASS, true);
  EXPECT_EQ(stops->calls, std::vector<std::string>{"stoptx"});
  EXPECT_EQ(stops->rxtest_chan, 7);
  EXPECT_EQ(shell->state, app_cmds::TestState::RX_DUTY);
  EXPECT_EQ(display.status(), "doing Rx, please check power measurement");
  EXPECT_FALSE(display.enabled(VerdictPair::TX_ACTIVE));
  EXPECT_TRUE(display.enabled(VerdictPair::RX_ACTIVE));
  EXPECT_TRUE(has_line(DbgLevel::TRACE, "start rx ch=7"));

  clear_journal();
  cycle->verdict_clicked(engine(), VerdictPair::RX_ACTIVE, Verdict::FAIL, true);
  EXPECT_EQ(stops->calls, (std::vector<std::string>{"stoptx", "stoprx"}));
  EXPECT_EQ(cycle->results()[ResultKey::RX_ACTIVE], "Fail");
  EXPECT_TRUE(has_line(DbgLevel::WARN, "put to retention mode"));
  // The RX test's end, then the power-save write, which nothing waits for.
  ASSERT_TRUE(wait_for_journal(2));
  EXPECT_EQ(journal()[0].opcode, 0x201F);
  EXPECT_EQ(journal()[1].raw, (Bytes{0x01, 0x0F, 0xF8, 0x01, 0x03}));
  EXPECT_EQ(display.status(),
            "entering retention, please check power measurement                     and click stop to end this test cycle");
  EXPECT_FALSE(display.enabled(VerdictPair::RX_ACTIVE));
  EXPECT_TRUE(display.enabled(VerdictPair::RETENTION));

  // Fail ticked after Pass clears Pass; clearing a ticked box only sets its result back.
  cycle->verdict_clicked(engine(), VerdictPair::RETENTION, Verdict::PASS, true);
  cycle->verdict_clicked(engine(), VerdictPair::RETENTION, Verdict::FAIL, true);
  EXPECT_FALSE(cycle->checked(VerdictPair::RETENTION, Verdict::PASS));
  EXPECT_EQ(cycle->results()[ResultKey::RETENTION], "Fail");
  cycle->verdict_clicked(engine(), VerdictPair::RETENTION, Verdict::FAIL, false);
  EXPECT_EQ(cycle->results()[ResultKey::RETENTION], "Result N/A");
  EXPECT_EQ(display.status(), "click stop to gen test result log");
  cycle->verdict_clicked(engine(), VerdictPair::RETENTION, Verdict::PASS, true);
  for (VerdictPair pair : chip_test::VERDICT_PAIRS) EXPECT_FALSE(display.enabled(pair));

  chip->wake();
  press_start_stop();
  EXPECT_EQ(file("dut_0102030a0b0c_test_res.txt"),
            "ts_serial,0102030a0b0c\r\nsram, Pass:0x55 Pass:0xaa\r\nrram, Pass:0x55 Pass:0xaa\r\n"
            "flash, Pass:0x55 Pass:0xaa\r\ngpio,Pass\r\nmcu,Pass: 53\r\ntx current,Pass\r\nrx current,Fail\r\n"
            "retention power,Pass\r\n");
  EXPECT_EQ(display.status(), "stop test, check result and swap DUT to start another cycle");
  EXPECT_EQ(display.button(), "Start");
  for (const std::string& text : cycle->results().texts) EXPECT_EQ(text, "Result N/A");
  EXPECT_FALSE(cycle->checked(VerdictPair::RETENTION, Verdict::PASS));
}

TEST_F(ChipTestVerdicts, StopWhileAwaitingTheRxVerdictLogsWhatWasObtained) {
  std::ofstream(dir() + "/serial_number.txt") << "041\n";
  make_cycle(POWER_CASE);  // no memory test: nothing acts, the verdicts still work
  run_cycle();
  cycle->verdict_clicked(engine(), VerdictPair::TX_ACTIVE, Verdict::FAIL, true);
  press_start_stop();
  EXPECT_EQ(file("dut_041_test_res.txt"),
            "ts_serial,041\r\nsram,\r\nrram,\r\nflash,\r\ngpio,\r\nmcu,\r\ntx current,Fail\r\nrx current,\r\n"
            "retention power,\r\n");
  EXPECT_EQ(file("serial_number.txt"), "042");
  EXPECT_EQ(display.button(), "Start");
}

TEST_F(ChipTestVerdicts, RefusedSerialNumberKeepsTheCycleOpen) {
  std::ofstream(dir() + "/serial_number.txt") << "../x";
  make_cycle(POWER_CASE);
  run_cycle();
  cycle->verdict_clicked(engine(), VerdictPair::TX_ACTIVE, Verdict::PASS, true);
  press_start_stop();
  EXPECT_EQ(display.failures().size(), 1u);
  EXPECT_EQ(display.button(), "Stop");
  EXPECT_EQ(cycle->results()[ResultKey::TX_ACTIVE], "Pass");
  EXPECT_TRUE(cycle->awaiting_stop());

  std::ofstream(dir() + "/serial_number.txt") << "7";
  press_start_stop();
  EXPECT_NE(file("dut_7_test_res.txt"), "");
  EXPECT_EQ(display.button(), "Start");
}

// Blocks every call until released, so a test sees the run holding its lock.
class HeldUtility : public chip_test::ManufacturingUtility {
 public:
  int run(const std::vector<std::string>&) override {
    if (first_.exchange(false)) entered.count_down();
    release.wait();
    return 0;
  }
  std::string describe(const std::vector<std::string>&) const override { return "held"; }
  std::latch entered{1};
  std::latch release{1};

 private:
  std::atomic<bool> first_{true};
};

TEST_F(ChipTestVerdicts, WhileTheRunHoldsTheLockOperatorActionsAreRefused) {
  auto held = std::make_unique<HeldUtility>();
  HeldUtility& utility = *held;
  make_cycle(std::string(MEMORY_ALL_CASE) + POWER_CASE, std::move(held));
  press_start_stop();
  utility.entered.wait();
  EXPECT_TRUE(cycle->running());
  press_start_stop();
  cycle->verdict_clicked(engine(), VerdictPair::TX_ACTIVE, Verdict::PASS, true);
  EXPECT_EQ(lines_at(DbgLevel::WARN), (std::vector<std::string>{"chip test auto flow (memory | ATE | MCU | IO) still running",
                                                                 "auto flow still running"}));
  EXPECT_TRUE(cycle->checked(VerdictPair::TX_ACTIVE, Verdict::PASS));  // the box keeps its click
  EXPECT_EQ(display.button(), "Stop");
  utility.release.count_down();
  cycle->wait_for_run();
  EXPECT_EQ(cycle->results()[ResultKey::TX_ACTIVE], "");  // the refused click set nothing

  // Without an open port Start/Stop does nothing at all.
  cycle->do_start_chip_test(nullptr);
  shell->if_close();
  press_start_stop();
  EXPECT_EQ(display.button(), "Stop");
  EXPECT_FALSE(cycle->running());
}

}  // namespace
