// `sondel --chip-test` and `sondel --yield` run as a line controller runs them: progress lines,
// the summary table, and the exit statuses 0 (all passed), 1 (a device failed), 2 (usage),
// 3 (a station fault).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "line_support.h"

namespace {

struct SondelRun {
  int status = -1;
  std::string out, err;
};

class LineEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch.write("suite.xml", LINE_SUITE_XML);
    measure = scratch.script("measure", "echo '1.5 mA'");
    utility = scratch.script("util", "exit 0");
  }

  // Runs sondel in the scratch folder with the environment words given (NAME=value ...).
  SondelRun sondel(const std::string& environment, const std::string& args) const {
    const std::string dir = scratch.path().string();
    const std::string command = "cd '" + dir + "' && env SONDEL_FIXED_WAIT_SCALE=0 SONDEL_HARNEL_UTIL='" + utility +
                                "' " + environment + " '" SONDEL_BINARY "' " + args + " </dev/null >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, scratch.read("out.txt"), scratch.read("err.txt")};
  }
  std::string with_measure() const { return "SONDEL_MEASURE='" + measure + "'"; }

  Scratch scratch;
  std::string measure, utility;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(LineEntry, ExitStatusesOfAHeadlessRun) {
  struct Case {
    std::string environment, args;
    int status;
    const char* shown;
  } cases[] = {
      {with_measure(), "--chip-test suite.xml --sim 2", 0, "2     "},
      {with_measure() + " SONDEL_SIM_FAULTS=2:mcu", "--chip-test suite.xml --sim 3", 1, "mcu_score"},
      {with_measure(), "--chip-test suite.xml --port /nonexistent/ttyA", 3, "port /nonexistent/ttyA not opened"},
      {with_measure(), "--chip-test suite.xml --port /dev/a --port /dev/a", 2, "port /dev/a named twice"},
      {with_measure(), "--chip-test suite.xml --sim 17", 2, "at most 16 slots"},
      {"", "--chip-test suite.xml --sim 1", 2, "SONDEL_MEASURE"},
      {with_measure(), "--chip-test missing.xml --sim 1", 2, "not found chip_test.xml"},
      {with_measure() + " SONDEL_SIM_FAULTS=2:toaster", "--chip-test suite.xml --sim 2", 2, "is no slot fault"},
  };
  for (const Case& c : cases) {
    const SondelRun run = sondel(c.environment, c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out << run.err;
    EXPECT_TRUE(has(run.out + run.err, c.shown)) << c.args << "\n" << run.out << run.err;
  }
}

TEST_F(LineEntry, ARunPrintsProgressThenTheSummaryAndYieldReadsItsRecords) {
  const SondelRun run = sondel(with_measure() + " SONDEL_SIM_FAULTS=2:gpio", "--chip-test suite.xml --sim 2");
  ASSERT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_TRUE(has(run.out, "slot 1: start sram test (0x55)")) << run.out;
  EXPECT_TRUE(has(run.out, "slot 2: gpio = Fail")) << run.out;
  const size_t table = run.out.find("slot  port");
  ASSERT_NE(table, std::string::npos) << run.out;
  const std::string summary = run.out.substr(table);
  EXPECT_TRUE(has(summary, "5d0000000001  PASS")) << summary;
  EXPECT_FALSE(has(summary, "-05d000")) << "a long port name runs into the serial number:\n" << summary;
  EXPECT_TRUE(has(summary, "5d0000000002  FAIL")) << summary;
  EXPECT_TRUE(has(summary, "gpio")) << summary;
  EXPECT_TRUE(has(summary, "dut_5d0000000002_test_res.txt")) << summary;
  EXPECT_EQ(scratch.lines("results.jsonl").size(), 2u);

  const SondelRun yield = sondel("", "--yield results.jsonl");
  EXPECT_EQ(yield.status, 0) << yield.err;
  EXPECT_TRUE(has(yield.out, "first-pass yield: 50.0 % (1 of 2)")) << yield.out;
  EXPECT_TRUE(has(yield.out, "gpio                    1")) << yield.out;
  EXPECT_EQ(sondel("", "--yield").status, 2);
  EXPECT_EQ(sondel("", "--yield nothing.jsonl").status, 1);
}

}  // namespace
