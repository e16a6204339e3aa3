// The cycle record: its JSON line, the tests it lists from a cycle's results, and the append
// that many slots share.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <thread>

#include "line/cycle_record.h"
#include "line/headless_line.h"
#include "line_support.h"

namespace {

using chip_test::ResultKey;
using line::CycleRecord;
using line::Outcome;
using nlohmann::json;

// Parses the shared suite text under the file name "line.xml", without reading any file.
chip_test::TestSuiteParser line_suite() { return chip_test::TestSuiteParser::from_text(LINE_SUITE_XML, "line.xml"); }

// The facts only point at the suite, so the suite passed in must outlive the facts that are
// returned.
line::CycleFacts passing_facts(const chip_test::TestSuiteParser& suite) {
  line::CycleFacts facts;
  facts.suite = &suite;
  facts.results[ResultKey::TS_SERIAL] = "5d0000000003";
  // Each "Pass:<pattern>" token becomes one listed test, "sram 0x55" and "sram 0xaa".
  facts.results[ResultKey::SRAM] = " Pass:0x55 Pass:0xaa";
  facts.results[ResultKey::FLASH] = " Pass:0x55 Pass:0xaa";
  facts.results[ResultKey::GPIO] = "Pass";
  facts.results[ResultKey::MCU] = "Pass: 206";
  for (ResultKey key : {ResultKey::TX_ACTIVE, ResultKey::RX_ACTIVE, ResultKey::RETENTION}) facts.results[key] = "Pass";
  facts.firmware_programmed = true;
  // Only verdict 0 has an instrument reading, which is listed as tx_current with value, unit and
  // source "instrument". The other currents are listed with source "operator".
  facts.verdicts[0] = {true, 3.25, "mA"};
  return facts;
}

TEST(RecordLine, HoldsTheCycleAsOneJsonObjectOnOneLine) {
  const auto suite = line_suite();
  CycleRecord record;
  record.slot = 3;
  record.port = "/dev/tty\"odd\nport\xff";  // a quote, a line break and a byte that is no UTF-8
  record.serial = "5d0000000003";
  record.serial_source = "ate_tag";
  record.suite = {"line.xml", "ab12"};
  record.platform = "QV-D";
  record.board = "evk";
  // The start has a 123 ms fraction, so the timestamps must keep milliseconds. End minus start is
  // 2500 ms, which gives duration_s 2.5.
  record.start = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'800'000'000'123));
  record.end = record.start + std::chrono::milliseconds(2500);
  record.tests = line::measurements(passing_facts(suite));
  record.outcome = line::device_outcome(record.tests);

  const std::string text = line::record_line(record);
  // The only newline is the final one: the line break inside the port must be escaped in the JSON
  // text.
  ASSERT_EQ(text.find('\n'), text.size() - 1);
  const json object = json::parse(text);
  EXPECT_EQ(object["slot"], 3);
  // The quote and the line break come back unchanged, and the invalid byte is replaced in the JSON
  // text.
  EXPECT_EQ(object["port"], "/dev/tty\"odd\nport\xef\xbf\xbd");
  EXPECT_EQ(object["serial"], "5d0000000003");
  EXPECT_EQ(object["outcome"], "PASS");
  EXPECT_EQ(object["schema_version"], 1);
  EXPECT_EQ(object["program_version"], "1.6.16.10");
  EXPECT_EQ(object["suite_file"], "line.xml");
  EXPECT_EQ(object["suite_sha256"], "ab12");
  EXPECT_EQ(object["platform"], "QV-D");
  EXPECT_EQ(object["board"], "evk");
  EXPECT_EQ(object["serial_source"], "ate_tag");
  EXPECT_EQ(object["start"], "2027-01-15T08:00:00.123Z");
  EXPECT_EQ(object["end"], "2027-01-15T08:00:02.623Z");
  EXPECT_EQ(object["duration_s"], 2.5);
  EXPECT_TRUE(object["station"].is_string());
  // The first four keys come first, so a reader of the line's head sees them.
  EXPECT_EQ(text.rfind("{\"slot\":3,\"port\":", 0), 0u) << text;

  std::vector<std::string> names;
  for (const json& test : object["tests"]) names.push_back(test["name"]);
  // Memory patterns come first, then programming, tag, GPIO, MCU and the three currents. Indices 6
  // to 9 below rely on this order.
  EXPECT_EQ(names, (std::vector<std::string>{"sram 0x55", "sram 0xaa", "flash 0x55", "flash 0xaa",
                                             "firmware_programming", "ate_tag", "gpio", "mcu_score", "tx_current",
                                             "rx_current", "retention_current"}));
  const json& mcu = object["tests"][7];
  // The value 206 comes from "Pass: 206", and the low and high come from the suite's
  // score_thrd_lower and score_thrd_upper.
  EXPECT_EQ(mcu, json::parse(R"({"name":"mcu_score","outcome":"PASS","value":206.0,"low":190.0,"high":240.0})"));
  EXPECT_EQ(object["tests"][6]["pairs"], json::parse("[[2,3],[8,9]]"));
  EXPECT_EQ(object["tests"][8],
            json::parse(R"({"name":"tx_current","outcome":"PASS","value":3.25,"unit":"mA","source":"instrument"})"));
  EXPECT_EQ(object["tests"][9]["source"], "operator");
}

TEST(RecordOutcome, AnyTestNotPassedFailsTheDevice) {
  const auto suite = line_suite();
  struct Case {
    ResultKey key;
    std::string text;
    std::string test;
    std::string outcome;
  } cases[] = {
      {ResultKey::MCU, "Fail: 103", "mcu_score", "FAIL"},
      {ResultKey::GPIO, "Result N/A", "gpio", "NOT_RUN"},
      {ResultKey::SRAM, " Pass:0x55 Fail:0xaa", "sram 0xaa", "FAIL"},
      {ResultKey::FLASH, "", "flash 0x55", "NOT_RUN"},
      {ResultKey::TS_SERIAL, "Result N/A", "ate_tag", "FAIL"},
      {ResultKey::RETENTION, "Fail", "retention_current", "FAIL"},
  };
  // The unchanged facts pass, so each case below fails only because of the one result it replaces.
  EXPECT_EQ(line::device_outcome(line::measurements(passing_facts(suite))), Outcome::PASS);
  for (const Case& c : cases) {
    line::CycleFacts facts = passing_facts(suite);
    facts.results[c.key] = c.text;
    const auto tests = line::measurements(facts);
    EXPECT_EQ(line::device_outcome(tests), Outcome::FAIL) << c.test;
    // The record holds only the tests, which is enough for record_line to list them.
    CycleRecord record;
    record.tests = tests;
    const json listed = json::parse(line::record_line(record))["tests"];
    const auto found = std::find_if(listed.begin(), listed.end(), [&](const json& t) { return t["name"] == c.test; });
    ASSERT_NE(found, listed.end()) << c.test;
    EXPECT_EQ((*found)["outcome"], c.outcome) << c.test;
  }
  line::CycleFacts unprogrammed = passing_facts(suite);
  unprogrammed.firmware_programmed = false;
  EXPECT_EQ(line::device_outcome(line::measurements(unprogrammed)), Outcome::FAIL);
  // An empty list of tests fails the device instead of passing it by default.
  EXPECT_EQ(line::device_outcome({}), Outcome::FAIL);  // nothing measured is no pass
}

TEST(RecordFile, ManyWritersLeaveOnlyWholeLines) {
  Scratch scratch;
  const line::RecordFile file(scratch.path() / "results.jsonl");
  constexpr int WRITERS = 8, RECORDS = 40;
  {
    // The writers live in this block, so each jthread is joined before the file is read back.
    std::vector<std::jthread> writers;
    for (int slot = 1; slot <= WRITERS; ++slot)
      writers.emplace_back([&file, slot] {
        CycleRecord record;
        record.slot = slot;
        record.port = std::string(2000, char('a' + slot));  // longer than a pipe's atomic write
        // append returns a problem only on failure, so an empty result means the line was written.
        for (int i = 0; i < RECORDS; ++i) EXPECT_FALSE(file.append(record));
      });
  }
  const auto lines = scratch.lines("results.jsonl");
  ASSERT_EQ(lines.size(), size_t(WRITERS * RECORDS));
  std::map<int, int> per_slot;
  for (const std::string& text : lines) {
    const json object = json::parse(text);
    // Every line's port is 2000 copies of its own slot's letter, so a line with text from two
    // writers fails here.
    EXPECT_EQ(object["port"].get<std::string>(), std::string(2000, char('a' + object["slot"].get<int>())));
    ++per_slot[object["slot"]];
  }
  for (int slot = 1; slot <= WRITERS; ++slot) EXPECT_EQ(per_slot[slot], RECORDS);
}

TEST(RecordFile, AFileThatCannotBeWrittenIsReported) {
  Scratch scratch;
  // A directory at the record path makes any write to it fail.
  std::filesystem::create_directory(scratch.path() / "results.jsonl");
  const auto problem = line::RecordFile(scratch.path() / "results.jsonl").append({});
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("results.jsonl"), std::string::npos) << *problem;
}

TEST(RecordOutcome, TrustACycleCutShortListsOnlyWhatTheDeviceGave) {
  const auto suite = line_suite();
  using line::Interruption;
  // The results a cycle had when it ended, and the tests its record lists then.
  struct Case {
    const char* what;
    std::vector<std::pair<ResultKey, std::string>> results;
    bool programmed;
    Interruption how;
    std::vector<std::string> listed;  // "name OUTCOME"
    const char* tag_refused = "";
  } cases[] = {
      {"the utility gone at the first memory test", {}, false, Interruption::STATION_FAULT, {"sram 0x55 ERROR"}},
      {"stopped at the first memory test", {}, false, Interruption::STOPPED, {}},
      {"the port gone after the tag read",
       {{ResultKey::SRAM, " Pass:0x55 Pass:0xaa"}, {ResultKey::FLASH, " Pass:0x55 Fail:0xaa"}, {ResultKey::TS_SERIAL, "5d01"}},
       true, Interruption::STATION_FAULT,
       {"sram 0x55 PASS", "sram 0xaa PASS", "flash 0x55 PASS", "flash 0xaa FAIL", "firmware_programming PASS",
        "ate_tag PASS", "gpio ERROR"}},
      {"programming failed, then the tag read was refused and the GPIO test failed",
       {{ResultKey::SRAM, " Pass:0x55 Pass:0xaa"}, {ResultKey::FLASH, " Pass:0x55 Pass:0xaa"}, {ResultKey::GPIO, "Fail"}},
       false, Interruption::STOPPED,
       {"sram 0x55 PASS", "sram 0xaa PASS", "flash 0x55 PASS", "flash 0xaa PASS", "firmware_programming FAIL",
        "ate_tag FAIL", "gpio FAIL"},
       "ATE tag not read: refused"},
  };
  for (const Case& c : cases) {
    line::CycleFacts facts;
    facts.suite = &suite;
    for (const auto& [key, text] : c.results) facts.results[key] = text;
    // The reasons are indexed by the key's integer value. Cases without a refusal set an empty
    // reason.
    facts.results.reasons[int(ResultKey::TS_SERIAL)] = c.tag_refused;
    facts.firmware_programmed = c.programmed;
    CycleRecord record;
    record.tests = line::interrupted_measurements(facts, c.how);
    std::vector<std::string> listed;
    const json object = json::parse(line::record_line(record));
    for (const json& test : object["tests"])
      listed.push_back(test["name"].get<std::string>() + " " + test["outcome"].get<std::string>());
    EXPECT_EQ(listed, c.listed) << c.what;
  }
}

TEST(RecordOutcome, TrustAStationFaultDecidesTheExitStatusInEitherOrder) {
  const auto record = [](Outcome outcome, std::string problem = {}) {
    CycleRecord one;
    one.outcome = outcome;
    one.record_problem = std::move(problem);
    return one;
  };
  struct Case {
    std::vector<CycleRecord> records;
    int status;
  } cases[] = {
      {{record(Outcome::PASS), record(Outcome::PASS)}, line::EXIT_ALL_PASSED},
      {{record(Outcome::PASS), record(Outcome::ABORTED)}, line::EXIT_DEVICE_FAILED},
      {{record(Outcome::ERROR), record(Outcome::FAIL)}, line::EXIT_STATION_FAULT},
      {{record(Outcome::FAIL), record(Outcome::ERROR)}, line::EXIT_STATION_FAULT},
      {{record(Outcome::FAIL), record(Outcome::PASS, "disk full")}, line::EXIT_STATION_FAULT},  // a lost record
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(line::exit_status(cases[i].records), cases[i].status) << i;
}

TEST(RecordFile, TrustATornTailIsEndedAndAFailedWriteIsCutOff) {
  Scratch scratch;
  const auto path = scratch.path() / "results.jsonl";
  CycleRecord record;
  record.serial = "whole";
  scratch.write("results.jsonl", "{\"slot\":1,\"serial\":\"torn");  // a write a full disk cut short
  EXPECT_FALSE(line::RecordFile(path).append(record));
  auto lines = scratch.lines("results.jsonl");
  // The torn line is ended before the new record is added, so the file holds two lines: the torn
  // one, then the whole record.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(json::parse(lines[1])["serial"], "whole");

  const std::string before = scratch.read("results.jsonl");
  struct Writer {
    const char* what;
    line::RecordFile::Writer write;
    const char* reason;
  } writers[] = {
      {"half of it", [](int fd, const void* data, size_t size) { return ::write(fd, data, size / 2); }, "short write"},
      {"nothing, and an error", [](int, const void*, size_t) -> ssize_t { errno = ENOSPC; return -1; },
       "disk full (No space left on device)"},
  };
  for (const Writer& writer : writers) {
    const auto problem = line::RecordFile(path, writer.write).append(record);
    ASSERT_TRUE(problem) << writer.what;
    EXPECT_NE(problem->find("results.jsonl"), std::string::npos) << *problem;
    EXPECT_NE(problem->find(writer.reason), std::string::npos) << *problem;
    // After either failure the file is byte-for-byte what it was, so no partial record stays
    // behind.
    EXPECT_EQ(scratch.read("results.jsonl"), before) << writer.what;
  }
}

TEST(RecordFile, TrustAFileThatIsNoRegularFileIsRefusedWithoutWaitingOnIt) {
  Scratch scratch;
  const auto path = scratch.path() / "results.jsonl";
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  const line::RecordFile file(path);
  // The path is checked when the RecordFile is built, before anything opens the FIFO.
  ASSERT_TRUE(file.unusable());
  EXPECT_NE(file.unusable()->find("not a regular file"), std::string::npos) << *file.unusable();
  EXPECT_TRUE(file.append({}));  // refused, not blocked on a reader that never comes
  // A path that does not exist yet is usable, since append can create it.
  EXPECT_FALSE(line::RecordFile(scratch.path() / "new.jsonl").unusable());
}

}  // namespace
