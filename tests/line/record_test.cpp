// The cycle record: its JSON line, the tests it lists from a cycle's results, and the append
// that many slots share.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "line/cycle_record.h"
#include "line_support.h"

namespace {

using chip_test::ResultKey;
using line::CycleRecord;
using line::Outcome;
using nlohmann::json;

chip_test::TestSuiteParser line_suite() { return chip_test::TestSuiteParser::from_text(LINE_SUITE_XML, "line.xml"); }

line::CycleFacts passing_facts(const chip_test::TestSuiteParser& suite) {
  line::CycleFacts facts;
  facts.suite = &suite;
  facts.results[ResultKey::TS_SERIAL] = "5d0000000003";
  facts.results[ResultKey::SRAM] = " Pass:0x55 Pass:0xaa";
  facts.results[ResultKey::FLASH] = " Pass:0x55 Pass:0xaa";
  facts.results[ResultKey::GPIO] = "Pass";
  facts.results[ResultKey::MCU] = "Pass: 206";
  for (ResultKey key : {ResultKey::TX_ACTIVE, ResultKey::RX_ACTIVE, ResultKey::RETENTION}) facts.results[key] = "Pass";
  facts.firmware_programmed = true;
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
  record.start = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'800'000'000'123));
  record.end = record.start + std::chrono::milliseconds(2500);
  record.tests = line::measurements(passing_facts(suite));
  record.outcome = line::device_outcome(record.tests);

  const std::string text = line::record_line(record);
  ASSERT_EQ(text.find('\n'), text.size() - 1);
  const json object = json::parse(text);
  EXPECT_EQ(object["slot"], 3);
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
  EXPECT_EQ(names, (std::vector<std::string>{"sram 0x55", "sram 0xaa", "flash 0x55", "flash 0xaa",
                                             "firmware_programming", "ate_tag", "gpio", "mcu_score", "tx_current",
                                             "rx_current", "retention_current"}));
  const json& mcu = object["tests"][7];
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
  EXPECT_EQ(line::device_outcome(line::measurements(passing_facts(suite))), Outcome::PASS);
  for (const Case& c : cases) {
    line::CycleFacts facts = passing_facts(suite);
    facts.results[c.key] = c.text;
    const auto tests = line::measurements(facts);
    EXPECT_EQ(line::device_outcome(tests), Outcome::FAIL) << c.test;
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
  EXPECT_EQ(line::device_outcome({}), Outcome::FAIL);  // nothing measured is no pass
}

TEST(RecordFile, ManyWritersLeaveOnlyWholeLines) {
  Scratch scratch;
  const line::RecordFile file(scratch.path() / "results.jsonl");
  constexpr int WRITERS = 8, RECORDS = 40;
  {
    std::vector<std::jthread> writers;
    for (int slot = 1; slot <= WRITERS; ++slot)
      writers.emplace_back([&file, slot] {
        CycleRecord record;
        record.slot = slot;
        record.port = std::string(2000, char('a' + slot));  // longer than a pipe's atomic write
        for (int i = 0; i < RECORDS; ++i) EXPECT_FALSE(file.append(record));
      });
  }
  const auto lines = scratch.lines("results.jsonl");
  ASSERT_EQ(lines.size(), size_t(WRITERS * RECORDS));
  std::map<int, int> per_slot;
  for (const std::string& text : lines) {
    const json object = json::parse(text);
    EXPECT_EQ(object["port"].get<std::string>(), std::string(2000, char('a' + object["slot"].get<int>())));
    ++per_slot[object["slot"]];
  }
  for (int slot = 1; slot <= WRITERS; ++slot) EXPECT_EQ(per_slot[slot], RECORDS);
}

TEST(RecordFile, AFileThatCannotBeWrittenIsReported) {
  Scratch scratch;
  std::filesystem::create_directory(scratch.path() / "results.jsonl");
  const auto problem = line::RecordFile(scratch.path() / "results.jsonl").append({});
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("results.jsonl"), std::string::npos) << *problem;
}

}  // namespace
