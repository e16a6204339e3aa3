// The measurement command's paths: its exit status is the verdict, the first line of its output
// the value, and anything else a station fault that names the call.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "line/measure_command.h"
#include "line/slot_environment.h"
#include "line_support.h"

namespace {

using chip_test::VerdictPair;
using Kind = line::MeasureAnswer::Kind;

// A 30 s sleep overruns this by far, so the timeout path is certain to be taken quickly.
constexpr double SHORT_TIMEOUT_S = 0.3;

// A missing /proc entry means the process is gone. Otherwise the state letter follows the last ')'
// and one space, so it is read from there even if the command name holds a parenthesis.
bool gone_or_zombie(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t paren = text.rfind(')');
  return paren + 2 < text.size() && text[paren + 2] == 'Z';
}

// Exit 0 gives PASS and exit 1 gives FAIL, each with the first line read as a number and an
// optional unit. Any other exit, or death by a signal, gives FAULT with no value.
TEST(MeasureCommand, ExitStatusAndFirstLineGiveVerdictAndValue) {
  Scratch scratch;
  struct Case {
    const char* body;
    Kind kind;
    std::optional<double> value;
    const char* unit;
    const char* problem;
  } cases[] = {
      {"echo '12.5 mA'; echo second line", Kind::PASS, 12.5, "mA", ""},
      {"echo 4.1uA; exit 1", Kind::FAIL, 4.1, "uA", ""},
      // The micro sign and the Greek mu: one unit with "u".
      {"echo '1.8 \xC2\xB5" "A'", Kind::PASS, 1.8, "uA", ""},
      {"echo '1.8 \xCE\xBC" "A'", Kind::PASS, 1.8, "uA", ""},
      {"echo ' -3e-6 A '", Kind::PASS, -3e-6, "A", ""},
      {"echo 17", Kind::PASS, 17, "", ""},
      {"echo 'about 12 mA'", Kind::PASS, std::nullopt, "", ""},  // not a reading: no value
      {"exit 0", Kind::PASS, std::nullopt, "", ""},
      {"head -c 3000000 /dev/zero | tr '\\0' 7", Kind::PASS, std::nullopt, "", ""},  // megabytes
      {"echo 3 mA; exit 7", Kind::FAULT, std::nullopt, "", "exited with 7"},
      {"kill -9 $$", Kind::FAULT, std::nullopt, "", "did not exit normally"},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same script file and runs it again.
    const std::string script = scratch.script("measure", c.body);
    const line::MeasureCommand command({script, {}}, 5.0);
    // No extra environment is given, so only the step name and the board reach the command.
    const line::MeasureAnswer answer = command.measure(VerdictPair::RX_ACTIVE, "evk", {});
    EXPECT_EQ(answer.kind, c.kind) << c.body;
    EXPECT_EQ(answer.source.value, c.value) << c.body;
    EXPECT_EQ(answer.source.unit, c.unit) << c.body;
    EXPECT_TRUE(answer.source.instrument);
    // For cases that are not faults the expected problem is the empty string, which find locates
    // at 0 in any message, so this check only bites on faults.
    EXPECT_NE(answer.problem.find(c.problem), std::string::npos) << answer.problem;
    if (c.kind == Kind::FAULT) {
      // The message must name the call: the step of RX_ACTIVE ("rx_current") followed by the
      // board.
      EXPECT_NE(answer.problem.find("rx_current evk"), std::string::npos) << answer.problem;
    }
  }
}

TEST(MeasureCommand, TimeOutEndsTheCommandAndWhatItStarted) {
  Scratch scratch;
  const std::string pid_file = (scratch.path() / "child.pid").string();
  // A child that would outlive its parent if only the parent were ended.
  const std::string script = scratch.script("measure", "sleep 30 & echo $! > '" + pid_file + "'; wait");
  const auto start = std::chrono::steady_clock::now();
  const line::MeasureAnswer answer = line::MeasureCommand({script, {}}, SHORT_TIMEOUT_S).measure(VerdictPair::TX_ACTIVE, "evk", {});
  // Far less than the 30 s sleep, so measure did not wait for the child.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(answer.kind, Kind::FAULT);
  EXPECT_NE(answer.problem.find("timed out"), std::string::npos) << answer.problem;
  const std::string pid = scratch.read("child.pid");
  ASSERT_FALSE(pid.empty());
  // The group was killed: the sleep is gone, or a zombie left for init to reap.
  for (int i = 0; i < 200 && !gone_or_zombie(std::stoi(pid)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(gone_or_zombie(std::stoi(pid)));
}

TEST(MeasureCommand, GetsItsStepBoardAndSlotEnvironment) {
  Scratch scratch;
  const std::string script =
      scratch.script("measure", "echo \"$SONDEL_SLOT|$SONDEL_PORT|$*\" > \"$(dirname \"$0\")/seen\"; echo \"$SONDEL_SLOT\"");
  const line::MeasureAnswer answer =
      line::MeasureCommand({"/bin/sh", {script}}, 5.0).measure(VerdictPair::RETENTION, "evk", line::slot_environment(7, "/dev/ttyX"));
  EXPECT_EQ(answer.kind, Kind::PASS);
  EXPECT_EQ(answer.source.value, 7);
  EXPECT_EQ(scratch.read("seen"), "7|/dev/ttyX|retention evk\n");
}

TEST(MeasureCommand, AProgramThatCannotBeStartedIsAStationFault) {
  const line::MeasureAnswer answer =
      line::MeasureCommand({"/nonexistent/measure", {}}, 5.0).measure(VerdictPair::TX_ACTIVE, "evk", {});
  EXPECT_EQ(answer.kind, Kind::FAULT);
  // The message holds the whole command line: the program, the step name and the board.
  EXPECT_NE(answer.problem.find("could not be started (/nonexistent/measure tx_current evk)"), std::string::npos)
      << answer.problem;
}

}  // namespace
