// A station of eight slots against eight virtual chips: one device fails its GPIO test, one chip
// is unplugged mid-run; the others pass, every file is whole, every record line parses and the
// serial numbers are distinct. Then what no device may be blamed for: a chip swapped on its port
// mid-cycle, a utility that vanishes mid-run, a preparation that hangs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <mutex>
#include <sstream>
#include <set>
#include <thread>

#include "chipsim/virtual_line.h"
#include "line/headless_line.h"
#include "line/station.h"
#include "line/verdict_givers.h"
#include "line_support.h"
#include "support/sim_fixture.h"

namespace {

using line::Outcome;
using nlohmann::json;

// Slot numbers start at 1; records, ports and displays are indexed with slot - 1.
constexpr int SLOTS = 8;
constexpr int FAILING_SLOT = 3;
constexpr int UNPLUGGED_SLOT = 6;
// A time-out only runs out where a chip is gone, so this generous value costs time only in those
// cases.
constexpr double GENEROUS_TIMEOUT_S = 5.0;

class LineStation : public ::testing::Test {
 protected:
  // chip_used is process-wide state. It is set here for every test and reset afterwards, and the
  // cut-short test changes it per case and restores it.
  void SetUp() override { app_cmds::chip_used = ChipFamily::TIBRO_1X; }
  void TearDown() override { app_cmds::chip_used = ChipFamily::UNKNOWN; }

  // Builds a fresh settings object on each call: the suite from the shared line XML, a utility
  // script that only logs, waits that return at once, and 5 s time-outs for reads and HCI
  // commands. Output goes to the scratch folder.
  line::LineSettings settings() const {
    line::LineSettings settings{chip_test::TestSuiteParser::from_text(LINE_SUITE_XML, "line.xml"), {"line.xml", "00"}};
    // Records each call with the slot it served.
    settings.utility = {scratch.script("harnel_util", "echo \"$SONDEL_SLOT $SONDEL_PORT $*\" >> \"$(dirname \"$0\")/calls\""), {}};
    settings.chip_test.wait = [](double) {};
    // Answers come at once; a time-out is met only where a chip is gone, so it may be generous
    // enough for a slow build with other tests beside it.
    settings.transport = SimFixture::short_transport_timings();
    settings.transport.read_timeout_s = settings.transport.reopen_read_timeout_s = GENEROUS_TIMEOUT_S;
    settings.engine = SimFixture::short_engine_timings();
    settings.engine.hci_timeout_s = settings.engine.timeout_span_base_s = GENEROUS_TIMEOUT_S;
    settings.dir = scratch.path();
    return settings;
  }

  // Every slot shares the fixture's one display, and prepare is passed to run_all unchanged (empty
  // by default).
  std::vector<line::CycleRecord> run(chipsim::VirtualLine& chips, line::VerdictGiver& verdicts,
                                     const line::Station::PrepareLine& prepare = {}) {
    line::Station station(settings(), chips.ports(), [this](int) -> chip_test::ChipTestDisplay& { return display; });
    return station.run_all(verdicts, prepare);
  }

  // Polls every 10 ms for up to 60 s; false means the file never appeared.
  bool appears(const std::string& name) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(scratch.path() / name))
      if (std::chrono::steady_clock::now() > deadline) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
  }

  Scratch scratch;
  LastStatusDisplay display;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(LineStation, EightSlotsWithOneFailingDeviceAndOneChipUnpluggedMidRun) {
  // Slot 3's chip is set to fail its gpio test.
  chipsim::VirtualLine chips(SLOTS, {{FAILING_SLOT, "gpio"}});
  std::vector<std::unique_ptr<LastStatusDisplay>> displays;
  for (int i = 0; i < SLOTS; ++i) displays.push_back(std::make_unique<LastStatusDisplay>());
  const std::string measure = scratch.script("measure", "echo '2.5 mA'");
  line::MeasureVerdicts verdicts(line::MeasureCommand({measure, {}}, 10.0), "evk");

  std::vector<line::CycleRecord> records;
  {
    // Each slot gets its own display, so the unplugged slot's last status can be compared with its
    // record's error. The unplug thread below is declared after the station, so it is joined at
    // the end of the block before the station is destroyed.
    line::Station station(settings(), chips.ports(), [&](int slot) -> chip_test::ChipTestDisplay& { return *displays[size_t(slot - 1)]; });
    // Unplugged once the chip has answered its first command of the run.
    std::jthread unplug([&chips] {
      // Waiting for the first journal entry puts the unplug mid-run rather than before the chip
      // was used; the wait is bounded at 20 s.
      chips.chip(UNPLUGGED_SLOT).wait_for_journal(1, std::chrono::seconds(20));
      chips.chip(UNPLUGGED_SLOT).unplug();
    });
    records = station.run_all(verdicts);
  }

  ASSERT_EQ(records.size(), size_t(SLOTS));
  std::set<std::string> serials;
  for (const line::CycleRecord& record : records) {
    const Outcome expected = record.slot == FAILING_SLOT ? Outcome::FAIL
                             : record.slot == UNPLUGGED_SLOT ? Outcome::ERROR
                                                             : Outcome::PASS;
    EXPECT_EQ(record.outcome, expected) << "slot " << record.slot << ": " << record.error;
    EXPECT_EQ(record.port, chips.ports()[size_t(record.slot - 1)]);
    if (record.outcome == Outcome::ERROR) {
      EXPECT_NE(record.error.find("lost"), std::string::npos) << record.error;
      EXPECT_EQ(displays[size_t(record.slot - 1)]->status(), record.error);
      continue;
    }
    char tag[16];
    // The tag holds the slot as two hex digits, so slot 3 gives 5d0000000003. The 16-byte buffer
    // fits the 12 characters and the terminator.
    std::snprintf(tag, sizeof tag, "5d00000000%02x", record.slot);
    EXPECT_EQ(record.serial, tag);
    serials.insert(record.serial);
    const std::string csv = scratch.read("dut_" + record.serial + "_test_res.txt");
    // rfind at position 0 checks that the file starts with its serial line. Lines end in CRLF, and
    // there are 9 of them in all.
    EXPECT_EQ(csv.rfind("ts_serial," + record.serial + "\r\n", 0), 0u) << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 9);
    EXPECT_NE(csv.find(record.slot == FAILING_SLOT ? "gpio,Fail\r\n" : "gpio,Pass\r\n"), std::string::npos) << csv;
  }
  // Seven distinct serials means every slot but the lost one has a serial, and none is shared.
  EXPECT_EQ(serials.size(), size_t(SLOTS - 1));
  // Nothing for the lost device, whether or not its tag was read before it went.
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "dut_001_test_res.txt"));
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "dut_5d0000000006_test_res.txt"));

  const auto lines = scratch.lines("results.jsonl");
  ASSERT_EQ(lines.size(), size_t(SLOTS));
  std::set<int> slot_numbers;
  for (const std::string& text : lines) {
    const json object = json::parse(text);
    slot_numbers.insert(object["slot"].get<int>());
    // Records are in slot order, so a line's slot field finds its record at slot - 1. The order of
    // lines in the file is not relied on.
    const auto& record = records[size_t(object["slot"].get<int>() - 1)];
    EXPECT_EQ(object["outcome"], line::outcome_text(record.outcome));
    EXPECT_EQ(object["serial"], record.serial);
  }
  EXPECT_EQ(slot_numbers.size(), size_t(SLOTS));
  // A failed device and a station fault in one run give the station-fault status, not the
  // device-failure status.
  EXPECT_EQ(line::exit_status(records), line::EXIT_STATION_FAULT);

  // The utility served each slot with that slot's environment and the unchanged arguments.
  std::map<std::string, int> fwtest_per_slot;
  // Each call line holds the slot, port, verb and board, as the settings script writes them. The
  // port must be the one that slot was given.
  for (const std::string& call : scratch.lines("calls")) {
    std::istringstream words(call);
    std::string slot, port, verb, board;
    words >> slot >> port >> verb >> board;
    EXPECT_EQ(port, chips.ports()[size_t(std::stoi(slot) - 1)]) << call;
    EXPECT_EQ(board, "evk") << call;
    // Adding the comparison puts every slot that made any call into the map, so a size of 8 shows
    // that all slots called. Each count of 1 shows that fwtest ran once per slot, the unplugged
    // slot included.
    fwtest_per_slot[slot] += verb == "fwtest";
  }
  EXPECT_EQ(fwtest_per_slot.size(), size_t(SLOTS));
  for (const auto& [slot, count] : fwtest_per_slot) EXPECT_EQ(count, 1) << slot;
}

TEST_F(LineStation, APortThatCannotBeOpenedIsThatSlotsErrorAndTheOthersRun) {
  chipsim::VirtualLine chips(1, {});
  LastStatusDisplay first, second;
  const std::string measure = scratch.script("measure", "exit 0");
  line::MeasureVerdicts verdicts(line::MeasureCommand({measure, {}}, 10.0), "evk");
  // There is only one virtual chip; slot 2 gets a path that cannot exist.
  line::Station station(settings(), {chips.ports()[0], "/nonexistent/tty"},
                        [&](int slot) -> chip_test::ChipTestDisplay& { return slot == 1 ? first : second; });
  const auto records = station.run_all(verdicts);
  EXPECT_EQ(records[0].outcome, Outcome::PASS);
  EXPECT_EQ(records[1].outcome, Outcome::ERROR);
  EXPECT_NE(records[1].error.find("port /nonexistent/tty not opened"), std::string::npos) << records[1].error;
  // The error reaches that slot's display too.
  EXPECT_EQ(second.status(), records[1].error);
}

TEST_F(LineStation, AnInstrumentFaultEndsThatSlotWithErrorAndNoResultFile) {
  chipsim::VirtualLine chips(2, {});
  LastStatusDisplay first, second;
  // Slot 2's instrument answers the RX step with a status that is no verdict.
  const std::string measure = scratch.script("measure", "[ \"$SONDEL_SLOT\" = 2 ] && [ \"$1\" = rx_current ] && exit 5; exit 0");
  line::MeasureVerdicts verdicts(line::MeasureCommand({measure, {}}, 10.0), "evk");
  line::Station station(settings(), chips.ports(),
                        [&](int slot) -> chip_test::ChipTestDisplay& { return slot == 1 ? first : second; });
  const auto records = station.run_all(verdicts);
  EXPECT_EQ(records[0].outcome, Outcome::PASS);
  EXPECT_EQ(records[1].outcome, Outcome::ERROR);
  EXPECT_NE(records[1].error.find("exited with 5"), std::string::npos) << records[1].error;
  // The serial was read before the failing step, so the record keeps it even though no result file
  // is written.
  EXPECT_EQ(records[1].serial, "5d0000000002");
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "dut_5d0000000002_test_res.txt"));
  EXPECT_TRUE(std::filesystem::exists(scratch.path() / "dut_5d0000000001_test_res.txt"));
}

TEST_F(LineStation, ARecordFileThatCannotBeWrittenIsAnErrorLineAndTheCycleStands) {
  chipsim::VirtualLine chips(1, {});
  LastStatusDisplay display;
  // A directory where the record file should be makes every record write fail.
  std::filesystem::create_directory(scratch.path() / "results.jsonl");
  const std::string measure = scratch.script("measure", "exit 0");
  line::MeasureVerdicts verdicts(line::MeasureCommand({measure, {}}, 10.0), "evk");
  line::Station station(settings(), chips.ports(), [&](int) -> chip_test::ChipTestDisplay& { return display; });
  const auto records = station.run_all(verdicts);
  // The cycle still passes and its result file is written; only the record line is lost, and that
  // is reported on the display.
  EXPECT_EQ(records[0].outcome, Outcome::PASS);
  EXPECT_TRUE(std::filesystem::exists(scratch.path() / "dut_5d0000000001_test_res.txt"));
  EXPECT_NE(display.status().find("record not written"), std::string::npos) << display.status();
  EXPECT_EQ(station.tally().records, 0) << "the tally counts only what the record file holds";
}

// True once this process holds `device` open: the transport has reconnected to it.
bool holds_open(const std::string& device) {
  // Each fd entry is a link to what it is open on. The error_code overload gives an empty path
  // instead of throwing for an entry that cannot be read, such as a descriptor closed between
  // listing and reading.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == device) return true;
  }
  return false;
}

TEST_F(LineStation, TrustAResultFileNotWrittenKeepsItsCauseInTheRecordAndTheSummary) {
  chipsim::VirtualLine chips(1, {});
  std::filesystem::create_directory(scratch.path() / "dut_5d0000000001_test_res.txt");  // a result file cannot go there
  const std::string measure = scratch.script("measure", "exit 0");
  line::MeasureVerdicts verdicts(line::MeasureCommand({measure, {}}, 30.0), "evk");
  const auto records = run(chips, verdicts);
  // The error names the slot and keeps the cause of the write failure after its own prefix. The
  // summary must show that same text unchanged.
  ASSERT_EQ(records[0].outcome, Outcome::ERROR);
  const json record = json::parse(scratch.lines("results.jsonl").at(0));
  EXPECT_TRUE(has(record["error"], "result file not written for slot 1: result log not written: ")) << record["error"];
  std::ostringstream summary;
  line::print_summary(records, scratch.path(), summary);
  EXPECT_TRUE(has(summary.str(), record["error"])) << summary.str();
}

TEST_F(LineStation, TrustAChipSwappedDuringThePowerStepsIsSentNothingAndTheSerialReadStays) {
  chipsim::VirtualLine chips(1, {});
  // The TX measurement lasts until the chip has been swapped and the transport is on the new one.
  const std::string measure = scratch.script(
      "measure", "[ \"$1\" = tx_current ] || exit 0; dir=\"$(dirname \"$0\")\"; touch \"$dir/measuring\"\n"
                 "while [ ! -e \"$dir/swapped\" ]; do sleep 0.01; done");
  // The 120 s measure limit leaves room for the whole swap. The script touches measuring and waits
  // for swapped only on tx_current.
  line::MeasureVerdicts verdicts(line::MeasureCommand({measure, {}}, 120.0), "evk");
  std::jthread swap([&] {
    // If measuring never appears within 60 s, the thread does nothing further.
    if (!appears("measuring")) return;
    chips.chip(1).unplug();
    chips.chip(1).replug();
    // Clearing the journal after the replug leaves only commands sent to the new chip, and there
    // must be none.
    chips.chip(1).clear_journal();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The transport has reached the new chip once this process holds its device open; only then is
    // the measurement released.
    while (!holds_open(chips.chip(1).device_path()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(holds_open(chips.chip(1).device_path())) << "the transport never reconnected";
    scratch.write("swapped", "");
  });
  const auto records = run(chips, verdicts);
  // The thread is joined before the journal is read, so no swap step is still running.
  swap.join();
  std::string sent;
  for (const auto& entry : chips.chip(1).journal()) sent += " " + std::to_string(entry.opcode);
  EXPECT_EQ(sent, "") << "commands sent to the chip found after the swap";
  const auto lines = scratch.lines("results.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  const json record = json::parse(lines[0]);
  EXPECT_EQ(record["outcome"], "ERROR");
  EXPECT_EQ(record["error"], "port " + chips.ports()[0] + " lost during the cycle");
  EXPECT_EQ(record["serial"], "5d0000000001");
  EXPECT_EQ(record["serial_source"], "ate_tag");
  std::vector<std::string> tests;
  for (const json& test : record["tests"]) tests.push_back(test["name"].get<std::string>() + " " + test["outcome"].get<std::string>());
  // Every step before the swap keeps its own outcome. tx_current, the step during which the chip
  // changed, is the ERROR, and nothing after it appears.
  EXPECT_EQ(tests, (std::vector<std::string>{"sram 0x55 PASS", "sram 0xaa PASS", "flash 0x55 PASS", "flash 0xaa PASS",
                                             "firmware_programming PASS", "ate_tag PASS", "gpio PASS", "mcu_score PASS",
                                             "tx_current ERROR"}));
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "dut_5d0000000001_test_res.txt"));
}

// A cycle cut short keeps every test that ran with its own outcome, marks the step a station
// fault hit ERROR and leaves out what never ran; a cycle whose programming failed skips the
// tests that need the firmware. Read from the record file, and from the summary a line reads.
TEST_F(LineStation, TrustACutShortRecordKeepsWhatRanAndBlamesNoTestThatNeverRan) {
  using Tests = std::vector<std::string>;
  // The four memory tests run first and pass in every case; with appends a case's later tests to
  // them.
  const Tests memory_passed{"sram 0x55 PASS", "sram 0xaa PASS", "flash 0x55 PASS", "flash 0xaa PASS"};
  const auto with = [&](Tests tail) {
    Tests all = memory_passed;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  struct Case {
    const char* what;
    std::string utility;  // a /bin/sh script
    double timeout_s;
    ChipFamily family;
    const char* outcome;
    Tests tests;
    std::string failed_column;  // what the summary's failed-tests column holds
  } cases[] = {
      {"utility removed during the flash test", "[ \"$1 $3 $4\" = \"test flash 0x55\" ] && rm -f \"$0\"; exit 0", 60,
       ChipFamily::TIBRO_1X, "ERROR", {"sram 0x55 PASS", "sram 0xaa PASS", "flash 0x55 PASS", "flash 0xaa ERROR"},
       "not found"},
      {"programming timed out", "[ \"$1\" = fwtest ] && sleep 60; exit 0", 3, ChipFamily::TIBRO_1X, "ERROR",
       with({"firmware_programming ERROR"}), "timed out"},
      {"programming failed", "[ \"$1\" = fwtest ] && exit 1; exit 0", 60, ChipFamily::TIBRO_1X, "FAIL",
       with({"firmware_programming FAIL", "ate_tag SKIPPED", "gpio SKIPPED", "mcu_score SKIPPED", "tx_current SKIPPED",
             "rx_current SKIPPED", "retention_current SKIPPED"}),
       "firmware_programming  "},
      // A family the radio tests refuse: neither test starts, whatever the meter says.
      {"TX and RX tests never started", "exit 0", 60, ChipFamily::UNKNOWN, "FAIL",
       with({"firmware_programming PASS", "ate_tag PASS", "gpio PASS", "mcu_score PASS",
             "tx_current FAIL the TX test did not start", "rx_current FAIL the RX test did not start",
             "retention_current PASS"}),
       "tx_current,rx_current  "},
  };
  const std::string measure = scratch.script("measure", "exit 0");
  line::MeasureVerdicts verdicts(line::MeasureCommand({measure, {}}, 30.0), "evk");
  // The utility is called as, for example, "test evk flash 0x55", so $1 $3 $4 match in the first
  // case. That call still exits 0 after deleting the script, and the next call, flash 0xaa, finds
  // the script gone. In the second case fwtest sleeps 60 s against a 3 s limit. In the third,
  // fwtest exits 1, so every test that needs the firmware is SKIPPED.
  for (const Case& c : cases) {
    // The file is removed so that only this case's record is in it.
    std::filesystem::remove(scratch.path() / "results.jsonl");
    // The family is set before the station is built and restored once the station is gone, so
    // later cases and TearDown see the usual family.
    app_cmds::chip_used = c.family;
    chipsim::VirtualLine chips(1, {});
    line::LineSettings cut = settings();
    cut.utility = {"/bin/sh", {scratch.script("harnel_util", c.utility)}};
    cut.utility.limits.timeout_s = c.timeout_s;
    std::vector<line::CycleRecord> records;
    {
      // The station lives only in this block, so it is destroyed before the record file is read.
      line::Station station(cut, chips.ports(), [this](int) -> chip_test::ChipTestDisplay& { return display; });
      records = station.run_all(verdicts);
    }
    app_cmds::chip_used = ChipFamily::TIBRO_1X;
    const auto lines = scratch.lines("results.jsonl");
    ASSERT_EQ(lines.size(), 1u) << c.what;
    const json record = json::parse(lines[0]);
    EXPECT_EQ(record["outcome"], c.outcome) << c.what << ": " << lines[0];
    Tests tests;
    // A reason, where present, is appended so that a FAIL is checked together with its cause.
    for (const json& test : record["tests"])
      tests.push_back(test["name"].get<std::string>() + " " + test["outcome"].get<std::string>() +
                      (test.contains("reason") ? " " + test["reason"].get<std::string>() : ""));
    EXPECT_EQ(tests, c.tests) << c.what;
    std::ostringstream summary;
    line::print_summary(records, scratch.path(), summary);
    EXPECT_TRUE(has(summary.str(), c.failed_column)) << c.what << "\n" << summary.str();
    // The failed-tests column names only the tests at fault, and these four are at fault in no
    // case.
    for (const char* never : {"ate_tag", "gpio", "mcu_score", "retention_current"})
      EXPECT_FALSE(has(summary.str(), never)) << c.what << "\n" << summary.str();
  }
}

TEST_F(LineStation, TrustTwoDevicesWithOneTagNeverShareAResultFile) {
  constexpr const char* TAG = "5d00000000aa";
  // Both chips report the same ATE tag, so only one device may take it as its serial.
  chipsim::ChipConfig same_tag;
  same_tag.ate_tag = TAG;
  chipsim::VirtualChip first(same_tag), second(same_tag);
  first.start();
  second.start();
  const std::string measure = scratch.script("measure", "exit 0");
  line::MeasureVerdicts verdicts(line::MeasureCommand({measure, {}}, 30.0), "evk");
  line::Station station(settings(), {first.port_path(), second.port_path()},
                        [this](int) -> chip_test::ChipTestDisplay& { return display; });
  station.run_all(verdicts);

  std::map<std::string, json> by_serial;
  for (const std::string& text : scratch.lines("results.jsonl")) {
    const json record = json::parse(text);
    by_serial[record["serial"]] = record;
  }
  ASSERT_EQ(by_serial.size(), 2u) << scratch.read("results.jsonl");
  // Which slot takes the tag first is not fixed; the other device falls back to the serial file's
  // 001.
  ASSERT_TRUE(by_serial.count(TAG) && by_serial.count("001")) << scratch.read("results.jsonl");
  EXPECT_EQ(by_serial[TAG]["outcome"], "PASS");
  const json& other = by_serial["001"];
  EXPECT_EQ(other["outcome"], "FAIL");
  EXPECT_EQ(other["serial_source"], "file");
  // The owner's slot is read from its record, since either slot may have claimed the tag.
  const int owner = by_serial[TAG]["slot"];
  const auto tag_test = std::find_if(other["tests"].begin(), other["tests"].end(), [](const json& t) { return t["name"] == "ate_tag"; });
  ASSERT_NE(tag_test, other["tests"].end());
  EXPECT_EQ((*tag_test)["outcome"], "FAIL");
  EXPECT_EQ((*tag_test)["reason"], std::string("ATE tag ") + TAG + " is already the tag of slot " + std::to_string(owner) + "'s device");
  // Each device has its own file, each naming its own serial.
  EXPECT_EQ(scratch.read(std::string("dut_") + TAG + "_test_res.txt").rfind(std::string("ts_serial,") + TAG + "\r\n", 0), 0u);
  EXPECT_EQ(scratch.read("dut_001_test_res.txt").rfind("ts_serial,001\r\n", 0), 0u);
}

TEST_F(LineStation, TrustAKilledGuardIsAStationFaultAndNoFailedAttempt) {
  chipsim::VirtualLine chips(1, {});
  // Only test calls act. The stray program writes its pid to left so the check at the end can find
  // it, and the script waits for that file before killing its parent. The calls file next to the
  // script shows how many times the utility ran.
  line::LineSettings killed = settings();
  // The first memory test leaves a program in a session of its own, then kills the guard that
  // runs it (its parent): the guard can end neither.
  killed.utility = {"/bin/sh", {scratch.script("harnel_util", "echo \"$*\" >> \"$(dirname \"$0\")/calls\"\n"
                                                              "left=\"$(dirname \"$0\")/left\"\n"
                                                              "if [ \"$1\" = test ]; then setsid sh -c 'echo $$ > \"$0\"; exec sleep 60' \"$left\" &\n"
                                                              "  while [ ! -s \"$left\" ]; do sleep 0.01; done; kill -KILL $PPID; sleep 30; fi; exit 0")}};
  const std::string measure = scratch.script("measure", "exit 0");
  line::MeasureVerdicts verdicts(line::MeasureCommand({measure, {}}, 30.0), "evk");
  line::Station station(killed, chips.ports(), [this](int) -> chip_test::ChipTestDisplay& { return display; });
  const auto records = station.run_all(verdicts);
  EXPECT_EQ(records[0].outcome, Outcome::ERROR);
  EXPECT_TRUE(has(records[0].error, "its guard ended without a report")) << records[0].error;
  EXPECT_EQ(scratch.lines("calls"), (std::vector<std::string>{"test evk sram 0x55"})) << "a lost guard is no attempt to retry";
  const json record = json::parse(scratch.lines("results.jsonl").at(0));
  // Only the test that was running is in the record, marked ERROR; nothing after it ran.
  EXPECT_EQ(record["tests"], json::parse(R"([{"name":"sram 0x55","outcome":"ERROR"}])"));
  // What escaped the guard's tree ended with its call (dead, or a zombie its new parent reaps).
  const std::string left = scratch.lines("left").at(0);
  std::ifstream stat("/proc/" + left + "/stat");
  std::string pid, name, state;
  stat >> pid >> name >> state;
  // Reading stat fails when the process is gone; a state of Z means it is dead and only waiting to
  // be reaped.
  EXPECT_TRUE(!stat || state == "Z") << "process " << left << " is still " << state;
}

TEST_F(LineStation, TrustAUtilityThatVanishesMidRunIsAStationFaultOnEverySlot) {
  chipsim::VirtualLine chips(2, {});
  line::LineSettings removed = settings();
  // Run through an interpreter, as on a line: the first memory test call removes the script.
  const std::string utility = scratch.script("harnel_util", "[ \"$1\" = test ] && rm -f \"$0\"; exit 0");
  removed.utility = {"/bin/sh", {utility}};
  const std::string measure = scratch.script("measure", "exit 0");
  line::MeasureVerdicts verdicts(line::MeasureCommand({measure, {}}, 10.0), "evk");
  line::Station station(removed, chips.ports(), [this](int) -> chip_test::ChipTestDisplay& { return display; });
  const auto records = station.run_all(verdicts);
  for (const line::CycleRecord& record : records) {
    EXPECT_EQ(record.outcome, Outcome::ERROR) << record.slot;
    EXPECT_TRUE(has(record.error, "not found")) << record.error;
    // No device may be blamed: tests that ran keep PASS or ERROR, and none is FAIL.
    for (const line::Measurement& test : record.tests) EXPECT_NE(test.outcome, line::TestOutcome::FAIL) << test.name;
  }
  EXPECT_EQ(line::exit_status(records), line::EXIT_STATION_FAULT);
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
    EXPECT_FALSE(has(entry.path().filename().string(), "_test_res")) << entry.path();
  // The serial number file is not created either.
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "serial_number.txt"));
}

TEST_F(LineStation, TrustAHungPreparationHoldsUpOnlyItsOwnSlot) {
  constexpr int SLOTS_HERE = 4, HUNG_SLOT = 2;
  chipsim::VirtualLine chips(SLOTS_HERE, {});
  line::LineSettings hung = settings();
  // Only slot 2's prepare call loops, until release appears in the script's folder; every other
  // call exits 0.
  hung.utility = {scratch.script("harnel_util", "[ \"$1\" = prepare ] && [ \"$SONDEL_SLOT\" = " + std::to_string(HUNG_SLOT) +
                                                    " ] && while [ ! -e \"$(dirname \"$0\")/release\" ]; do sleep 0.01; done; exit 0"),
                  {}};
  const std::string measure = scratch.script("measure", "exit 0");
  line::MeasureVerdicts verdicts(line::MeasureCommand({measure, {}}, 10.0), "evk");
  // prepare may be called for several slots at once, so the lines it collects are guarded by a
  // mutex.
  std::mutex lines_mutex;
  std::vector<std::string> lines;
  std::vector<line::CycleRecord> records;
  {
    line::Station station(hung, chips.ports(), [this](int) -> chip_test::ChipTestDisplay& { return display; });
    // The runner is declared after the station, so it is joined at the end of the block before the
    // station is destroyed. That join would wait on slot 2's prepare if release were never
    // written.
    std::jthread runner([&] {
      records = station.run_all(verdicts, [&](int slot, const std::string& line) {
        std::lock_guard lock(lines_mutex);
        lines.push_back("slot " + std::to_string(slot) + ": " + line);
      });
    });
    // The other slots finish their cycles while slot 2 is still preparing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Three records arriving while slot 2 is still preparing show that the other slots did not
    // wait for it.
    while (scratch.lines("results.jsonl").size() < size_t(SLOTS_HERE - 1) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto early = scratch.lines("results.jsonl");
    EXPECT_EQ(early.size(), size_t(SLOTS_HERE - 1));
    for (const std::string& text : early) EXPECT_NE(json::parse(text)["slot"], HUNG_SLOT) << text;
    scratch.write("release", "");
  }
  ASSERT_EQ(records.size(), size_t(SLOTS_HERE));
  for (const line::CycleRecord& record : records) EXPECT_EQ(record.outcome, Outcome::PASS) << record.slot;
  // Slots report in any order, so the lines are sorted before comparing.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"slot 1: harnel_util prepare exit status: 0", "slot 2: harnel_util prepare exit status: 0",
                                             "slot 3: harnel_util prepare exit status: 0", "slot 4: harnel_util prepare exit status: 0"}));
}

TEST_F(LineStation, TrustTheSerialSourceSaysWhereTheSerialCameFrom) {
  chipsim::VirtualLine chips(1, {});
  const std::string measure = scratch.script("measure", "exit 0");
  line::MeasureVerdicts verdicts(line::MeasureCommand({measure, {}}, 10.0), "evk");
  EXPECT_EQ(run(chips, verdicts)[0].serial_source, "ate_tag");
  // Without the tag read the serial comes from the file.
  std::string without_tag = LINE_SUITE_XML;
  const size_t tag = without_tag.find("<test_case name=\"Get ATE Tag\">");
  // 12 is the length of </test_case>, so the erase removes the ATE tag case from its opening tag
  // through its closing tag.
  without_tag.erase(tag, without_tag.find("</test_case>", tag) + 12 - tag);
  line::LineSettings from_file = settings();
  from_file.suite = chip_test::TestSuiteParser::from_text(without_tag, "line.xml");
  chipsim::VirtualLine fresh(1, {});  // the first chip sleeps after its retention step
  line::Station station(from_file, fresh.ports(), [this](int) -> chip_test::ChipTestDisplay& { return display; });
  const auto records = station.run_all(verdicts);
  EXPECT_EQ(records[0].serial_source, "file");
  EXPECT_EQ(records[0].serial, "001");
}

TEST(LinePorts, APortListAStationCannotRunIsRefused) {
  struct Case {
    std::vector<std::string> ports;
    const char* problem;
  } cases[] = {
      {{}, "no port given"},
      {{"/dev/a", "/dev/b", "/dev/a"}, "port /dev/a named twice"},
      {std::vector<std::string>(17, ""), "17 ports given; a station has at most 16 slots"},
  };
  // value_or turns "no problem" into an empty string. The 17 equal empty names are expected to be
  // reported by their count, not as a name given twice.
  for (const Case& c : cases) EXPECT_EQ(line::check_ports(c.ports).value_or(""), c.problem);
  std::vector<std::string> sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back("/dev/ttyUSB" + std::to_string(i));
  // Sixteen distinct ports, the most a station allows, give no problem.
  EXPECT_FALSE(line::check_ports(sixteen));
}

}  // namespace

namespace {

TEST(LinePorts, TrustAPortUnderTwoNamesIsRefused) {
  Scratch scratch;
  const std::string link = (scratch.path() / "tty-link").string();
  std::filesystem::create_symlink("/dev/null", link);
  // A symbolic link to /dev/null is refused as the same port, with both names in the message.
  // Distinct devices and a TCP address are accepted.
  EXPECT_EQ(line::check_ports({"/dev/null", link}).value_or(""), "ports /dev/null and " + link + " are the same port");
  EXPECT_FALSE(line::check_ports({"/dev/null", "/dev/zero", "tcp://localhost:4000"}));
}

}  // namespace
