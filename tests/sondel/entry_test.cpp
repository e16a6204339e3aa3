// The executable run as a user runs it: arguments, exit statuses, standard output versus error.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chipsim/virtual_chip.h"

namespace {

struct RunResult {
  // The status stays -1 when the shell did not exit normally, for example when killed by a signal.
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each single quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s' and the
// shell sees one word.
std::string quote(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the program with its input from /dev/null (or `input`), capturing both streams; `shell_before`
// runs in the same shell first (it may change the working directory).
RunResult run_sondel(const std::vector<std::string>& args, const std::string& input = "",
                     const std::string& shell_before = "") {
  // CTest runs tests side by side: each gets files of its own.
  const std::string dir = testing::TempDir() + "entry_" + std::to_string(::getpid()) + "_";
  // The three files are reused and overwritten by every call within one process.
  const std::string out = dir + "out.txt", err = dir + "err.txt", in = dir + "in.txt";
  // The temporary stream is flushed and closed at the end of this statement, before the shell
  // reads the file.
  std::ofstream(in) << input;
  // shell_before is not quoted and runs as shell code; a caller ending it with "exec " makes the
  // program replace that shell.
  std::string command = shell_before + quote(SONDEL_BINARY);
  for (const auto& a : args) command += " " + quote(a);
  command += " <" + quote(in) + " >" + quote(out) + " 2>" + quote(err);
  RunResult run;
  int raw = std::system(command.c_str());
  // WEXITSTATUS holds only the low eight bits of the exit code.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Entry, HelpGoesToStandardOutput) {
  RunResult r = run_sondel({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.out, "Sondel , ver: 1.6.16.10")) << r.out;
  for (const char* text : {"COM port to use (i.e. COM1)", "baud rate (i.e 460800)", "Run shell command and exit",
                           "Run GUI mode", "Eng. mode", "chip test xml file", "--sim", "--btsnoop", "--platform"})
    EXPECT_TRUE(has(r.out, text)) << text;
  EXPECT_EQ(r.err, "");
}

TEST(Entry, MissingPortIsReportedWithHelp) {
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"--ex", "state"},
                    std::vector<std::string>{"--eng"}}) {
    RunResult r = run_sondel(args);
    // A missing port exits with 255, not the usage status 2, and the usage still goes to standard
    // output.
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(has(r.err, "[Error]")) << r.err;
    EXPECT_TRUE(has(r.err, "\tmissing port")) << r.err;
    EXPECT_TRUE(has(r.out, "usage: sondel")) << r.out;
  }
}

TEST(Entry, UsageErrorsExitWithTwo) {
  for (auto args : {std::vector<std::string>{"--bogus"}, std::vector<std::string>{"--port"},
                    std::vector<std::string>{"--sim", "--platform", "QV-Z"}}) {
    RunResult r = run_sondel(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "");
  }
}

TEST(Entry, PortThatCannotOpenFailsAfterTheBanner) {
  RunResult r = run_sondel({"--port", "/nonexistent/tty"});
  EXPECT_NE(r.status, 0);
  // The banner and the port line come before the open failure; 460800 is printed when no --baud is
  // given.
  EXPECT_TRUE(has(r.err, "============= Sondel , ver: 1.6.16.10 ============")) << r.err;
  EXPECT_TRUE(has(r.err, "port: /nonexistent/tty, baud: 460800")) << r.err;
  EXPECT_TRUE(has(r.err, "Cannot open /nonexistent/tty: No such file or directory")) << r.err;
  EXPECT_EQ(r.status, 1);
}

TEST(Entry, BaudThatIsNotANumberFails) {
  chipsim::VirtualChip chip;
  chip.start();
  RunResult r = run_sondel({"--port", chip.port_path(), "--baud", "fast"});
  EXPECT_NE(r.status, 0);
  // An empty journal means the virtual chip received nothing when the baud was rejected.
  EXPECT_TRUE(chip.journal().empty());
}

TEST(Entry, OneShotNormalisesItsCommandAndAlwaysExitsZero) {
  chipsim::VirtualChip chip;
  chip.start();
  // Blanks, a tab and a newline surround and split the words, and the command still runs as state.
  RunResult r = run_sondel({"--port", chip.port_path(), "--ex", "  \t state \n now  "});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.err, "Current state: idle")) << r.err;

  // Without --strict a failing command still exits 0.
  r = run_sondel({"--port", chip.port_path(), "--ex", "txtest --chan 5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.err, "unknown platform")) << r.err;

  r = run_sondel({"--port", chip.port_path(), "--ex", ""});
  EXPECT_EQ(r.status, 0);
}

TEST(Entry, StrictOneShotExitsWithOneWhenTheCommandFailed) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Without --strict every case exits 0; with it, refusal by the chip or the parser, an unknown
  // platform and a missing register map each exit 1.
  const std::vector<Case> cases{
      {{"--sim", "--platform", "VALLEN", "--ex", "txtest --chan 5"}, 0},
      {{"--sim", "--platform", "VALLEN", "--ex", "txtest --chan 50"}, 0},
      {{"--sim", "--platform", "VALLEN", "--strict", "--ex", "txtest --chan 5"}, 0},
      {{"--sim", "--platform", "VALLEN", "--strict", "--ex", "txtest --chan 50"}, 1},  // the chip refuses
      {{"--sim", "--platform", "VALLEN", "--strict", "--ex", "txtest --chan 77"}, 1},  // the parser refuses
      {{"--sim", "--strict", "--ex", "txtest --chan 5"}, 1},                           // unknown platform
      {{"--sim", "--strict", "--ex", "reportrssi"}, 1},                                // no register map
      {{"--sim", "--strict", "--ex", "hci_version"}, 0},
  };
  for (const Case& c : cases) {
    RunResult r = run_sondel(c.args);
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(r.status, c.status) << line << r.err;
  }
  EXPECT_TRUE(has(run_sondel({"--help"}).out, "--strict"));
}

TEST(Entry, SimulatedChipAnswersTheVersionAndTheCaptureIsWritten) {
  const std::string capture = testing::TempDir() + "entry_capture_" + std::to_string(::getpid()) + ".btsnoop";
  RunResult r = run_sondel({"--sim", "--btsnoop", capture, "--ex", "hci_version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r.err, "[TX] 01011000")) << r.err;
  const std::string bytes = slurp(capture);
  ASSERT_GE(bytes.size(), 16u);
  // The std::string constructor with a length keeps the trailing NUL of the 8-byte identification.
  EXPECT_EQ(bytes.substr(0, 8), std::string("btsnoop\0", 8));
}

TEST(Entry, UnwritableCaptureFailsBeforeAnythingIsSent) {
  RunResult r = run_sondel({"--sim", "--btsnoop", "/nonexistent/dir/cap.btsnoop", "--ex", "hci_version"});
  EXPECT_NE(r.status, 0);
  // No [TX] line means the capture file is opened before anything is sent.
  EXPECT_FALSE(has(r.err, "[TX]")) << r.err;
}

TEST(Entry, ShellEndsAtEndOfInputWithStatusZero) {
  // The blank line between the two commands is the repeat.
  RunResult r = run_sondel({"--sim", "--platform", "QV-D"}, "state\n\nplatform\n");
  EXPECT_EQ(r.status, 0);
  // The empty line repeats the previous command.
  size_t first = r.err.find("Current state: idle");
  ASSERT_NE(first, std::string::npos) << r.err;
  // Searching again from first + 1 finds the second, repeated report.
  EXPECT_NE(r.err.find("Current state: idle", first + 1), std::string::npos) << r.err;
}

}  // namespace

namespace {

TEST(Entry, ChipTestSuiteThatCannotBeUsedStopsTheStartOfTheWindow) {
  // Overwrite 0 keeps a value already set, and the child run by std::system inherits the variable.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string suite = testing::TempDir() + "suite_" + std::to_string(::getpid()) + ".xml";
  // The single test case has no <pin_pairs>, which the program rejects.
  std::ofstream(suite) << "<chip_test><PLATFORM name=\"QV-D\"/><BOARD name=\"evk\"/>"
                          "<test_case name=\"IO Test\"><description/></test_case></chip_test>";
  RunResult r = run_sondel({"--gui", "--chip_test_xml", suite});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "[Error]")) << r.err;
  EXPECT_TRUE(has(r.err, "chip test file " + suite + ": test case 'IO Test': missing <pin_pairs>")) << r.err;
  // The platform and board names are printed before the test case is checked.
  EXPECT_TRUE(has(r.out, "QV-D\nevk\n")) << r.out;  // the platform and board lines came first
  std::remove(suite.c_str());
}

TEST(Entry, ChipTestStartedFromARemovedWorkingDirectoryStopsWithAnErrorNotAnAbort) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string gone = testing::TempDir() + "gone_" + std::to_string(::getpid());
  // The shell creates the directory, enters it, removes it, then execs the program, which so
  // starts in a deleted working directory.
  RunResult r = run_sondel({"--gui", "--chip_test_xml", "suite.xml"}, "",
                           "mkdir " + quote(gone) + " && cd " + quote(gone) + " && rmdir " + quote(gone) + " && exec ");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "[Error]")) << r.err;
  EXPECT_TRUE(has(r.err, "chip test file suite.xml: the working directory, where results are written, cannot be read: "
                         "No such file or directory")) << r.err;
}

}  // namespace
