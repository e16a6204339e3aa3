// A chip test cycle against the virtual chip with the scripted utility: the calls and their
// exit statuses, retries and fixed waits, result texts, status lines and what the chip received.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>

#include <QThread>

#include "chip_test_fixture.h"
#include "co_hci/co_opcodes.h"
#include "process_watch.h"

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

std::vector<std::string> from(const std::vector<std::string>& lines, size_t first) {
  return {lines.begin() + static_cast<long>(std::min(first, lines.size())), lines.end()};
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

// A utility that cannot be started says nothing about the device: the run is refused, or ended,
// and nothing is recorded.
class GoneAfter : public chip_test::ManufacturingUtility {
 public:
  explicit GoneAfter(int calls) : calls_left_(calls) {}
  chip_test::UtilityOutcome run(const std::vector<std::string>&, std::stop_token, std::optional<double>) override {
    if (calls_left_-- > 0) return {};
    return {chip_test::UtilityEnd::NOT_STARTED, 0, "harnel_util (gone) could not be started: No such file"};
  }
  std::string describe(const std::vector<std::string>&) const override { return "gone"; }

 private:
  int calls_left_;
};

bool any_result_file(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().rfind("dut_", 0) == 0) return true;
  return false;
}

// A station fault ended the cycle: no result is left, no file written, no serial number used.
void expect_nothing_recorded(const chip_test::ChipTest& cycle, const std::string& dir, const std::string& serial_file) {
  for (const std::string& text : cycle.results().texts) EXPECT_EQ(text, "Result N/A");
  EXPECT_FALSE(cycle.awaiting_stop());
  EXPECT_FALSE(any_result_file(dir));
  std::ifstream in(dir + "/serial_number.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), serial_file);
}

TEST_F(ChipTestRun, UtilityThatCannotBeStartedIsAStationFaultNotADeviceFailure) {
  const std::string cwd = std::filesystem::current_path().string();
  const std::pair<chip_test::HarnelCommand, std::string> cases[] = {
      {{"sh", {"harnel_util"}}, "script " + cwd + "/harnel_util not found"},  // the default launcher's case
      {{"/nonexistent/python3", {"harnel_util"}}, "interpreter /nonexistent/python3 not found"},
      {{"no-such-interpreter-sondel", {"-u", "harnel_util"}}, "interpreter no-such-interpreter-sondel not found"},
      {{"sh", {"-e", dir() + "/absent"}}, "script " + dir() + "/absent not found"},
      {{"sh", {dir()}}, "script " + dir() + " cannot be read"},
      {{dir() + "/rules", {}}, "utility " + dir() + "/rules not found"},  // not executable
  };
  std::ofstream(dir() + "/serial_number.txt") << "041";
  for (const auto& [command, missing] : cases) {
    SCOPED_TRACE(missing);
    const size_t errors_before = lines_at(DbgLevel::ERROR).size();
    make_cycle(std::string(MEMORY_ALL_CASE) + ATE_CASE + POWER_CASE, std::make_unique<chip_test::HarnelUtil>(command));
    for (int press = 0; press < 2; ++press) {
      press_start_stop();
      EXPECT_FALSE(cycle->running());
      EXPECT_FALSE(cycle->awaiting_stop());
      EXPECT_EQ(display.button(), "Start");
      EXPECT_EQ(display.status(), "cannot start the chip test: " + missing);
    }
    EXPECT_EQ(from(lines_at(DbgLevel::ERROR), errors_before),
              std::vector<std::string>(2, "cannot start the chip test: " + missing +
                                              "; SONDEL_HARNEL_UTIL sets the command that starts harnel_util"));
  }
  EXPECT_TRUE(journal().empty());

  // Gone during the run, after the first memory test: the run ends and records nothing.
  make_cycle(std::string(MEMORY_ALL_CASE) + ATE_CASE + POWER_CASE, std::make_unique<GoneAfter>(1));
  run_cycle();
  EXPECT_EQ(display.status(),
            "station fault: harnel_util (gone) could not be started: No such file; nothing recorded for this device");
  EXPECT_EQ(display.button(), "Start");
  for (const std::string& text : cycle->results().texts) EXPECT_EQ(text, "Result N/A");
  EXPECT_FALSE(any_result_file(dir()));
  EXPECT_EQ(file("serial_number.txt"), "041");
}

// "python3 -X utf8 harnel_util": an interpreter option's value is not the script, and a command
// given with -c names no script file.
TEST_F(ChipTestRun, TrustAnInterpreterOptionsValueIsNotTheScript) {
  const std::string script = dir() + "/util.sh";
  const std::pair<chip_test::HarnelCommand, std::optional<std::string>> cases[] = {
      {{"sh", {"-X", "utf8", script}}, std::nullopt},
      {{"sh", {"-o", "errexit", script}}, std::nullopt},
      {{"sh", {"-X", "utf8", dir() + "/absent"}}, "script " + dir() + "/absent not found"},
      {{"sh", {"-c", "exit 0"}}, std::nullopt},
  };
  for (const auto& [command, missing] : cases) EXPECT_EQ(command.missing(), missing) << command.leading_args[1];
}

// A hung programmer or board says nothing about the device: the call is ended with its tree
// and the cycle is the station's fault, not a failed attempt.
TEST_F(ChipTestRun, TrustCallPastItsTimeOutIsEndedWithItsTreeAndIsAStationFault) {
  std::ofstream(dir() + "/serial_number.txt") << "041";
  set_rules("fwtest evk=hang\n");
  chip_test::HarnelCommand command = scripted_utility();
  // Long enough for the guard and the script to start on a loaded machine under a sanitizer.
  command.limits = {2.0, 0.2};
  make_cycle(std::string(MEMORY_ALL_CASE) + ATE_CASE, std::make_unique<chip_test::HarnelUtil>(command));
  run_cycle();
  const std::string call = "harnel_util (sh " + dir() + "/util.sh " + dir() + "/calls " + dir() + "/rules fwtest evk)";
  EXPECT_EQ(lines_at(DbgLevel::ERROR),
            std::vector<std::string>{call + " timed out after 2 s and was ended; SONDEL_HARNEL_UTIL_TIMEOUT sets the time-out"});
  const std::vector<std::string> calls = utility_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "fwtest evk"), 1);  // no second attempt
  EXPECT_TRUE(gone(hung_pid()));
  EXPECT_EQ(display.status(), "station fault: " + call + " timed out after 2 s and was ended; nothing recorded for this device");
  EXPECT_EQ(cycle->last_run().end, chip_test::RunEnd::STATION_FAULT);
  expect_nothing_recorded(*cycle, dir(), "041");
  EXPECT_TRUE(journal().empty());
}

// The real launcher: a script that is gone mid-run still lets its interpreter start, and that
// interpreter's own exit status must not be taken for the device's.
TEST_F(ChipTestRun, TrustUtilityRemovedMidRunIsAStationFaultNotADeviceFailure) {
  std::ofstream(dir() + "/serial_number.txt") << "041";
  const std::string script = dir() + "/gone.sh";
  std::ofstream(script) << "echo \"$*\" >> " + dir() + "/calls\n[ \"$3\" = rram ] && rm -f \"$0\"\nexit 0\n";
  make_cycle(std::string(MEMORY_ALL_CASE) + ATE_CASE + POWER_CASE,
             std::make_unique<chip_test::HarnelUtil>(chip_test::HarnelCommand{"sh", {script}}));
  run_cycle();
  EXPECT_EQ(display.status(), "station fault: harnel_util (sh " + script + " test evk rram 0xaa) could not be started: script " +
                                  script + " not found; nothing recorded for this device");
  EXPECT_EQ(cycle->last_run().end, chip_test::RunEnd::STATION_FAULT);
  expect_nothing_recorded(*cycle, dir(), "041");
  EXPECT_TRUE(journal().empty());
}

// Close COM in the middle of the run: every later exchange would fail at once and be taken for
// the device's failure.
TEST_F(ChipTestRun, TrustPortClosedMidRunIsAStationFaultAndRecordsNothing) {
  std::ofstream(dir() + "/serial_number.txt") << "041";
  std::string long_delay = IO_CASE;
  long_delay.replace(long_delay.find(">4<"), 3, ">3600<");
  make_cycle(std::string(MEMORY_ALL_CASE) + ATE_CASE + long_delay + MCU_CASE + POWER_CASE, nullptr, true);
  press_start_stop();
  await_call("reset evk", 2);  // the reset after the IO test: the hour's delay follows
  shell->if_close();
  for (int i = 0; i < 1000 && cycle->running(); ++i) QThread::msleep(10);
  if (cycle->running()) cycle->abort_run("still running");  // so a run that goes on fails the test fast
  cycle->wait_for_run();
  EXPECT_EQ(display.status(), "station fault: the port was closed during the cycle; nothing recorded for this device");
  EXPECT_EQ(cycle->last_run().end, chip_test::RunEnd::STATION_FAULT);
  EXPECT_EQ(display.button(), "Start");
  expect_nothing_recorded(*cycle, dir(), "041");
  EXPECT_EQ(journal_opcodes(), (std::vector<uint16_t>{0xF815, 0xF80E}));  // nothing after the close
}

// A tag read the chip refuses or leaves unanswered fails the tag test; the device then takes a
// number from the serial number file, so two such devices never share a file.
TEST_F(ChipTestRun, TrustAFailedTagReadGivesEachDeviceItsOwnNumberedFile) {
  const std::pair<const char*, std::function<void()>> faults[] = {
      {"refused", [this] { refuse(0xF815, 0x0C); }},
      {"unanswered", [this] { chip->inject_fault({chipsim::Fault::NO_ANSWER, 1, 0, {}, 0, 0xF815}); }},
  };
  for (const auto& [name, fault] : faults) {
    SCOPED_TRACE(name);
    std::ofstream(dir() + "/serial_number.txt") << "041";
    make_cycle(std::string(MEMORY_ALL_CASE) + ATE_CASE);
    for (const char* serial : {"041", "042"}) {
      fault();
      run_cycle();
      const std::string& tag = cycle->results()[ResultKey::TS_SERIAL];
      EXPECT_TRUE(tag.empty() || tag == "Result N/A") << tag;
      EXPECT_EQ(cycle->results().reasons[static_cast<int>(ResultKey::TS_SERIAL)].rfind("ATE tag not read: ", 0), 0u);
      press_start_stop();
      EXPECT_EQ(cycle->last_saved().serial, serial);
      EXPECT_TRUE(cycle->last_saved().from_file);
    }
    EXPECT_FALSE(file("dut_041_test_res.txt").empty());
    EXPECT_FALSE(file("dut_042_test_res.txt").empty());
    EXPECT_FALSE(std::filesystem::exists(dir() + "/dut_000000000000_test_res.txt"));
    std::filesystem::remove(dir() + "/dut_041_test_res.txt");
    std::filesystem::remove(dir() + "/dut_042_test_res.txt");
  }
}

TEST_F(ChipTestRun, StopDuringTheRunAbortsItAtOnceAndRecordsNothing) {
  std::string long_delay = IO_CASE;
  long_delay.replace(long_delay.find(">4<"), 3, ">3600<");
  struct Case {
    const char* name;
    const char* rules;
    std::string cases;
    const char* call;  // Stop is pressed once the utility was called so
    size_t times;
  };
  const Case cases[] = {
      {"a hung memory test", "test evk rram 0x55=hang\n", std::string(MEMORY_ALL_CASE) + POWER_CASE, "test evk rram 0x55", 1},
      {"an hour's delay after the IO reset", "", std::string(MEMORY_ALL_CASE) + long_delay + POWER_CASE, "reset evk", 2},
  };
  std::ofstream(dir() + "/serial_number.txt") << "041";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((dir() + "/calls").c_str());
    std::remove((dir() + "/calls.hung").c_str());
    set_rules(c.rules);
    make_cycle(c.cases, nullptr, true);
    press_start_stop();
    await_call(c.call, c.times);
    press_start_stop();
    cycle->wait_for_run();

    EXPECT_EQ(utility_calls().back(), "reset evk");  // the board is reset after the abort
    if (*c.rules) {
      EXPECT_TRUE(gone(hung_pid()));
    }
    EXPECT_EQ(display.status(), "chip test aborted, nothing recorded for this device");
    EXPECT_EQ(display.button(), "Start");
    EXPECT_FALSE(cycle->awaiting_stop());
    for (const std::string& text : cycle->results().texts) EXPECT_EQ(text, "Result N/A");
    EXPECT_FALSE(display.enabled(VerdictPair::TX_ACTIVE));
    EXPECT_TRUE(has_line(DbgLevel::WARN, "aborting the chip test run: Stop pressed"));
    EXPECT_FALSE(any_result_file(dir()));
    EXPECT_EQ(file("serial_number.txt"), "041");
  }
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

TEST_F(ChipTestVerdicts, DoingRxIsShownOnlyWhenTheRxTestStarted) {
  const std::pair<const char*, const char*> cases[] = {{"7", "doing Rx, please check power measurement"},
                                                       {"40", "Rx test did not start"}};  // no channel 40
  for (const auto& [channel, status] : cases) {
    SCOPED_TRACE(channel);
    std::string power = POWER_CASE;
    power.replace(power.find(">7<"), 3, std::string(">") + channel + "<");
    make_cycle(power);
    run_cycle();
    const size_t before = display.statuses().size();
    cycle->verdict_clicked(engine(), VerdictPair::TX_ACTIVE, Verdict::PASS, true);
    EXPECT_EQ(from(display.statuses(), before), std::vector<std::string>{status});
    EXPECT_TRUE(display.enabled(VerdictPair::RX_ACTIVE));  // the boxes advance either way
  }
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
  chip_test::UtilityOutcome run(const std::vector<std::string>&, std::stop_token, std::optional<double>) override {
    if (first_.exchange(false)) entered.count_down();
    release.wait();
    return {};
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
  cycle->verdict_clicked(engine(), VerdictPair::TX_ACTIVE, Verdict::PASS, true);
  EXPECT_EQ(lines_at(DbgLevel::WARN), (std::vector<std::string>{"auto flow still running"}));
  EXPECT_TRUE(cycle->checked(VerdictPair::TX_ACTIVE, Verdict::PASS));  // the box keeps its click
  EXPECT_EQ(display.button(), "Stop");
  utility.release.count_down();
  cycle->wait_for_run();
  EXPECT_EQ(cycle->results()[ResultKey::TX_ACTIVE], "");  // the refused click set nothing

  // Stop works on a closed port (the cycle is then the station's fault); Start without an open
  // port does nothing at all.
  shell->if_close();
  press_start_stop();
  EXPECT_EQ(display.button(), "Start");
  for (const auto& engine : {std::shared_ptr<app_cmds::AppShell>(), this->engine()}) {
    cycle->do_start_chip_test(engine);
    EXPECT_EQ(display.button(), "Start");
    EXPECT_FALSE(cycle->running());
  }
}

// A chip that stops answering starts no TX or RX test; a meter reading (or an operator's Pass)
// taken then says nothing about those tests.
TEST_F(ChipTestVerdicts, TrustAPassForATestTheSilentChipNeverStartedIsAFail) {
  make_cycle(std::string(MEMORY_ALL_CASE) + POWER_CASE);
  drop_answers(1000);
  run_cycle();
  EXPECT_EQ(cycle->results().reasons[static_cast<int>(ResultKey::TX_ACTIVE)], "the TX test did not start");
  cycle->verdict_clicked(engine(), VerdictPair::TX_ACTIVE, Verdict::PASS, true);
  cycle->verdict_clicked(engine(), VerdictPair::RX_ACTIVE, Verdict::PASS, true);
  cycle->verdict_clicked(engine(), VerdictPair::RETENTION, Verdict::PASS, true);
  EXPECT_EQ(cycle->results()[ResultKey::TX_ACTIVE], "Fail");
  EXPECT_EQ(cycle->results()[ResultKey::RX_ACTIVE], "Fail");
  EXPECT_EQ(cycle->results()[ResultKey::RETENTION], "Pass");  // nothing to start there
  EXPECT_EQ(cycle->results().reasons[static_cast<int>(ResultKey::RX_ACTIVE)], "the RX test did not start");
  EXPECT_TRUE(has_line(DbgLevel::WARN, "tx current taken as Fail: the TX test did not start"));
  EXPECT_TRUE(has_line(DbgLevel::WARN, "rx current taken as Fail: the RX test did not start"));
  std::ofstream(dir() + "/serial_number.txt") << "041";
  press_start_stop();
  const std::string log = file("dut_041_test_res.txt");
  EXPECT_NE(log.find("tx current,Fail\r\nrx current,Fail\r\nretention power,Pass\r\n"), std::string::npos) << log;
  // The next cycle starts clean.
  EXPECT_EQ(cycle->results().reasons, (std::array<std::string, chip_test::RESULT_COUNT>{}));
}

// Stop while the port is closed ends the cycle, and records nothing for a device whose port went
// away during its cycle.
TEST_F(ChipTestVerdicts, TrustStopOnAPortClosedDuringTheCycleEndsItWithoutARecord) {
  std::ofstream(dir() + "/serial_number.txt") << "041";
  make_cycle(std::string(MEMORY_ALL_CASE) + ATE_CASE + POWER_CASE);
  run_cycle();
  ASSERT_TRUE(cycle->awaiting_stop());
  cycle->verdict_clicked(engine(), VerdictPair::TX_ACTIVE, Verdict::PASS, true);
  shell->if_close();
  EXPECT_EQ(cycle->link_lost(), "the port was closed during the cycle");
  press_start_stop();
  EXPECT_EQ(display.button(), "Start");
  EXPECT_EQ(display.status(), "station fault: the port was closed during the cycle; nothing recorded for this device");
  expect_nothing_recorded(*cycle, dir(), "041");
}

}  // namespace
