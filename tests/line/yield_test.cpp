// Yield figures from a known record file: a device that failed and then passed, a station
// fault, an aborted cycle, a foreign line and a torn last line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <sstream>

#include "line/yield_report.h"
#include "line_support.h"

namespace {

// Devices A (slot 1) pass; B (slot 2) fails gpio then passes on slot 1; C (slot 2) fails mcu and
// gpio; D's cycle is a station fault; E's aborted. Two boards.
const char* const RECORDS = R"({"slot":1,"port":"p1","serial":"A","outcome":"PASS","station":"st1","start":"2027-01-11T08:01:00.000Z","end":"2027-01-11T08:01:30.000Z","board":"evk","duration_s":10.0,"tests":[{"name":"gpio","outcome":"PASS"}]}
{"slot":2,"port":"p2","serial":"B","outcome":"FAIL","station":"st1","start":"2027-01-11T08:02:00.000Z","end":"2027-01-11T08:02:30.000Z","board":"evk","duration_s":12.0,"tests":[{"name":"gpio","outcome":"FAIL"}]}
not a record at all
{"slot":1,"port":"p1","serial":"B","outcome":"PASS","station":"st1","start":"2027-01-11T08:03:00.000Z","end":"2027-01-11T08:03:30.000Z","board":"evk","duration_s":11.0,"tests":[]}
{"slot":2,"port":"p2","serial":"C","outcome":"FAIL","station":"st1","start":"2027-01-11T08:04:00.000Z","end":"2027-01-11T08:04:30.000Z","board":"dvk","duration_s":14.0,"tests":[{"name":"mcu_score","outcome":"FAIL"},{"name":"gpio","outcome":"FAIL"}]}
{"slot":3,"port":"p3","serial":"D","outcome":"ERROR","station":"st1","start":"2027-01-11T08:05:00.000Z","end":"2027-01-11T08:05:30.000Z","board":"evk","duration_s":1.0,"tests":[]}
{"slot":"3","outcome":"PASS","serial":"X"}
{"slot":4,"port":"p4","serial":"E","outcome":"ABORTED","station":"st1","start":"2027-01-11T08:06:00.000Z","end":"2027-01-11T08:06:30.000Z","board":"evk","duration_s":2.0}
{"slot":1,"port":"p1","serial":"F","outcome":"PASS","station":"st1","start":"2027-01-11T08:07:00.000Z","end":"2027-01-11T08:07:30.000Z","board":"dvk","dura)";

TEST(YieldReport, FiguresFromAKnownRecordFileWithATornLastLine) {
  Scratch scratch;
  scratch.write("results.jsonl", RECORDS);
  line::YieldCounter counter;
  EXPECT_EQ(counter.add_file((scratch.path() / "results.jsonl").string()), "");
  const line::YieldReport report = counter.report();

  EXPECT_EQ(report.records, 6);
  EXPECT_EQ(report.skipped_lines, 3);  // the foreign text, the record with a text slot, the torn line
  EXPECT_EQ(report.station_faults, 1);
  EXPECT_EQ(report.aborted, 1);
  EXPECT_EQ(report.first_pass.tested, 3);  // A, B, C: B's first cycle failed
  EXPECT_EQ(report.first_pass.passed, 1);
  EXPECT_EQ(report.all_cycles.tested, 4);
  EXPECT_EQ(report.all_cycles.passed, 2);
  EXPECT_EQ(report.failures_per_test, (std::vector<std::pair<std::string, int>>{{"gpio", 2}, {"mcu_score", 1}}));
  EXPECT_EQ(report.per_slot.at(1).passed, 2);
  EXPECT_EQ(report.per_slot.at(1).tested, 2);
  EXPECT_EQ(report.per_slot.at(2).passed, 0);
  EXPECT_EQ(report.per_slot.at(2).tested, 2);
  EXPECT_EQ(report.per_board.at("evk").tested, 3);
  EXPECT_EQ(report.per_board.at("dvk").tested, 1);
  EXPECT_DOUBLE_EQ(report.median_cycle_s, 10.5);  // of 10, 12, 11, 14, 1, 2

  std::ostringstream printed;
  line::print_yield(report, printed);
  for (const char* text : {"first-pass yield: 33.3 % (1 of 3)", "lines skipped: 3", "gpio                    2",
                           "slot 1                  100.0 % (2 of 2)", "median cycle time: 10.500 s"})
    EXPECT_NE(printed.str().find(text), std::string::npos) << text << "\n" << printed.str();
}

TEST(YieldReport, AFileThatCannotBeReadIsNamed) {
  line::YieldCounter counter;
  EXPECT_EQ(counter.add_file("/nonexistent/results.jsonl"), "cannot read /nonexistent/results.jsonl");
  EXPECT_EQ(counter.report().records, 0);
}

TEST(YieldReport, TrustTheFirstCycleOfADeviceIsItsEarliestWhateverTheOrderOfTheFiles) {
  Scratch scratch;
  // Device A failed on Monday and passed on Tuesday; the files may be named either way round.
  scratch.write("monday.jsonl", R"({"slot":1,"port":"p","serial":"A","outcome":"FAIL","station":"st1","start":"2027-01-11T08:00:00.000Z","end":"2027-01-11T08:00:20.000Z"})" "\n");
  scratch.write("tuesday.jsonl", R"({"slot":1,"port":"p","serial":"A","outcome":"PASS","station":"st1","start":"2027-01-12T08:00:00.000Z","end":"2027-01-12T08:00:20.000Z"})" "\n");
  for (const auto& order : {std::vector<std::string>{"monday.jsonl", "tuesday.jsonl"}, std::vector<std::string>{"tuesday.jsonl", "monday.jsonl"}}) {
    line::YieldCounter counter;
    for (const std::string& file : order) counter.add_file((scratch.path() / file).string());
    EXPECT_EQ(counter.report().first_pass.tested, 1) << order[0];
    EXPECT_EQ(counter.report().first_pass.passed, 0) << order[0];
  }
}

}  // namespace

TEST(OutputPathTrust, YieldOfAFifoIsRefusedInsteadOfWaitingForAWriter) {
  Scratch scratch;
  const std::string fifo = (scratch.path() / "results.jsonl").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto read = std::async(std::launch::async, [&] { return line::YieldCounter().add_file(fifo); });
  if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets the stuck read end, so the test can
    ADD_FAILURE() << "the report waited for someone to write to the FIFO";
  }
  EXPECT_EQ(read.get(), "cannot read " + fifo + ": it is a FIFO, not a regular file");
}
