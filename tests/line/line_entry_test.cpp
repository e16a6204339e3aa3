// `sondel --chip-test` and `sondel --yield` run as a line controller runs them: progress lines,
// the summary table, and the exit statuses 0 (all passed), 1 (a device failed), 2 (usage),
// 3 (a station fault).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "line_support.h"
#include "support/run_sondel.h"

namespace {

// What one run of the program left: its exit status (or -1 if it did not exit normally) and the
// text it wrote to standard output and to standard error.
struct SondelRun {
  int status = -1;
  std::string out, err;
};

class LineEntry : public ::testing::Test {
 protected:
  // Every case runs in this scratch folder, which holds the suite file, a measure script that
  // prints 1.5 mA and a default utility that exits 0.
  void SetUp() override {
    scratch.write("suite.xml", LINE_SUITE_XML);
    measure = scratch.script("measure", "echo '1.5 mA'");
    utility = scratch.script("util", "exit 0");
    // A utility whose interpreter is missing: it is found, but can never be started.
    scratch.write("no-interpreter-util", "#!/nonexistent/interpreter\nexit 0\n");
    // Owner read, write and execute make the file runnable, so the only thing that can fail is its
    // interpreter line.
    std::filesystem::permissions(scratch.path() / "no-interpreter-util", std::filesystem::perms::owner_all);
  }

  // The shell command that runs sondel in the scratch folder with the environment words given
  // (NAME=value ...) and no other SONDEL_ setting; the virtual chips' links go to "links".
  std::string command(const std::string& environment, const std::string& args) const {
    // env applies its words in order, so an environment word given after the defaults overrides
    // them; a case that sets SONDEL_HARNEL_UTIL again relies on this. exec replaces the shell, and
    // env then replaces itself with the program, so the process keeps one pid throughout, which
    // the signal tests rely on. Standard input comes from /dev/null.
    return std::string(CLEAR_SONDEL_ENVIRONMENT) + "cd '" + scratch.path().string() +
           "' && mkdir -p links && exec env TMPDIR=\"$PWD/links\" SONDEL_FIXED_WAIT_SCALE=0 SONDEL_HARNEL_UTIL='" + utility + "' " +
           environment + " '" SONDEL_BINARY "' " + args + " </dev/null >out.txt 2>err.txt";
  }
  SondelRun sondel(const std::string& environment, const std::string& args) const {
    // std::system returns a wait status, which is decoded here; a run ended by a signal gives -1.
    const int raw = std::system(command(environment, args).c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, scratch.read("out.txt"), scratch.read("err.txt")};
  }
  // The virtual chips' port links (a window's toolkit may put its runtime folder beside them).
  bool links_left() const {
    // An entry counts only if its name begins with sondel-, since rfind at position 0 is a prefix
    // test; other folders in links are ignored.
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path() / "links"))
      if (entry.path().filename().string().rfind("sondel-", 0) == 0) return true;
    return false;
  }
  std::string with_measure() const { return "SONDEL_MEASURE='" + measure + "'"; }

  Scratch scratch;
  std::string measure, utility;
};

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
      // A station fault on every slot, never a device failing: no result file.
      {with_measure() + " SONDEL_HARNEL_UTIL=./no-interpreter-util", "--chip-test suite.xml --sim 2", 3, "could not be started"},
  };
  // Result files are found by the _test_res in their names. They are deleted before each case, so
  // a station-fault case is judged only on what it wrote itself.
  const auto result_files = [this] {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
      if (has(entry.path().filename().string(), "_test_res")) found.push_back(entry.path());
    return found;
  };
  for (const Case& c : cases) {
    for (const auto& file : result_files()) std::filesystem::remove(file);
    const SondelRun run = sondel(c.environment, c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out << run.err;
    // The expected text may appear on either stream, so both are searched.
    EXPECT_TRUE(has(run.out + run.err, c.shown)) << c.args << "\n" << run.out << run.err;
    // Status 3, a station fault, must leave no result file behind.
    if (c.status == 3) {
      EXPECT_EQ(result_files(), std::vector<std::filesystem::path>{}) << c.args;
    }
  }
}

TEST_F(LineEntry, ARunPrintsProgressThenTheSummaryAndYieldReadsItsRecords) {
  // SONDEL_SIM_FAULTS=2:gpio makes slot 2's device fail its gpio test, so the run exits 1 while
  // slot 1 passes.
  const SondelRun run = sondel(with_measure() + " SONDEL_SIM_FAULTS=2:gpio", "--chip-test suite.xml --sim 2");
  ASSERT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_TRUE(has(run.out, "slot 1: start sram test (0x55)")) << run.out;
  EXPECT_TRUE(has(run.out, "slot 2: gpio = Fail")) << run.out;
  // The summary table starts at its header line; everything before it is progress output.
  const size_t table = run.out.find("slot  port");
  ASSERT_NE(table, std::string::npos) << run.out;
  const std::string summary = run.out.substr(table);
  EXPECT_TRUE(has(summary, "5d0000000001  PASS")) << summary;
  EXPECT_FALSE(has(summary, "-05d000")) << "a long port name runs into the serial number:\n" << summary;
  EXPECT_TRUE(has(summary, "5d0000000002  FAIL")) << summary;
  EXPECT_TRUE(has(summary, "gpio")) << summary;
  EXPECT_TRUE(has(summary, "dut_5d0000000002_test_res.txt")) << summary;
  // There is one record line per slot, the failing one included.
  EXPECT_EQ(scratch.lines("results.jsonl").size(), 2u);

  // The yield is read from the records just written: one pass of two gives 50.0 %, and gpio is
  // listed with the count 1.
  const SondelRun yield = sondel("", "--yield results.jsonl");
  EXPECT_EQ(yield.status, 0) << yield.err;
  EXPECT_TRUE(has(yield.out, "first-pass yield: 50.0 % (1 of 2)")) << yield.out;
  EXPECT_TRUE(has(yield.out, "gpio                    1")) << yield.out;
  // With no file named, the option is a usage error (2); naming a file that does not exist gives
  // 1.
  EXPECT_EQ(sondel("", "--yield").status, 2);
  EXPECT_EQ(sondel("", "--yield nothing.jsonl").status, 1);
}

TEST_F(LineEntry, TrustWhatCannotRunIsRefusedAtStartWithTheVirtualLinksRemoved) {
  // A second name for /dev/null, so the same device can be given under two paths.
  std::filesystem::create_symlink("/dev/null", scratch.path() / "null-link");
  struct Case {
    std::string before, environment, args;
    int status;
    const char* shown;
  } cases[] = {
      {"", with_measure(), "--chip-test suite.xml --sim 0", 2, "from 1 to 16"},
      {"", with_measure(), "--chip-test suite.xml --sim 0017", 2, "from 1 to 16"},
      {"", with_measure(), "--chip-test suite.xml --port /dev/null --port null-link", 2, "are the same port"},
      {"", "SONDEL_MEASURE=/nonexistent/measure", "--chip-test suite.xml --sim 2", 3, "/nonexistent/measure not found"},
      {"", with_measure(), "--chip-test suite.xml --port tcp://127.0.0.1:4000 --port tcp://localhost:4000", 2,
       "are the same port"},
      {"mkfifo results.jsonl", with_measure(), "--chip-test suite.xml --sim 2", 3, "not a regular file"},
      // A serial number file that cannot give a device its number is refused before any cycle.
      {"rm results.jsonl && ln -s nowhere serial_number.txt", with_measure(), "--chip-test suite.xml --sim 2", 3,
       "serial_number.txt refused"},
      {"rm serial_number.txt && mkfifo serial_number.txt", with_measure(), "--chip-test suite.xml --sim 2", 3,
       "serial_number.txt refused: not a plain file"},
      {"rm serial_number.txt && head -c 238 /dev/zero | tr '\\0' 9 > serial_number.txt", with_measure(),
       "--chip-test suite.xml --sim 2", 3, "would give a file name longer than"},
  };
  // The cases run in order on one scratch folder, and each before command builds on the last.
  // First results.jsonl is made a FIFO; it is then removed while serial_number.txt becomes a
  // dangling link, then a FIFO, then a file of 238 nines. Reordering the cases breaks the rm
  // steps. With the dut_<serial>_test_res.txt names seen elsewhere, 238 digits already give a
  // 255-character name.
  for (const Case& c : cases) {
    if (!c.before.empty()) {
      // A before command that fails would leave the folder unlike what the case expects, so it
      // ends the test.
      ASSERT_EQ(std::system(("cd '" + scratch.path().string() + "' && " + c.before).c_str()), 0);
    }
    const SondelRun run = sondel(c.environment, c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out << run.err;
    EXPECT_TRUE(has(run.out + run.err, c.shown)) << c.args << "\n" << run.out << run.err;
    // Whether or not links were made before the refusal, none may remain.
    EXPECT_FALSE(links_left()) << c.args;
    // A results.jsonl left as a FIFO by an earlier step is allowed; only a regular file would show
    // that a cycle ran.
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "results.jsonl") &&
                 std::filesystem::is_regular_file(scratch.path() / "results.jsonl"))
        << c.args << ": a cycle ran";
  }
}

TEST_F(LineEntry, TrustTheWindowsLinePageRefusesTheSlotsTheHeadlessLineRefuses) {
  std::filesystem::create_symlink("/dev/null", scratch.path() / "null-link");
  struct Case {
    const char* option;
    const char* shown;
  } cases[] = {
      {"--sim 17", "a station has at most 16 slots"},
      {"--slots /dev/null,/dev/null", "port /dev/null named twice"},
      {"--slots null-link,/dev/null", "are the same port"},
      {"--slots tcp://127.0.0.1:4000,tcp://localhost:4000", "are the same port"},
  };
  for (const Case& c : cases) {
    // A window that opened would wait for its user: it is ended instead of holding the test.
    std::string run = command("QT_QPA_PLATFORM=offscreen", std::string("--gui --chip_test_xml suite.xml ") + c.option);
    // The 8 characters replaced are exactly "exec env". timeout kills the program if it is still
    // running after 60 s.
    run.replace(run.find("exec env"), 8, "exec timeout -s KILL 60 env");
    const int raw = std::system(run.c_str());
    const std::string err = scratch.read("err.txt");
    // The window refuses these slots with the usage status 2, the same status the headless run
    // gives.
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 2) << c.option << " gave " << raw << "\n" << err;
    EXPECT_TRUE(has(err, c.shown)) << c.option << "\n" << err;
    EXPECT_FALSE(links_left()) << c.option;
  }
}

TEST_F(LineEntry, TrustTheWindowEndedBySigtermRemovesItsVirtualLinesLinks) {
  // The child runs the window through sh. Because of the exec chain in command, pid is the program
  // itself by the time the signal is sent.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string run = command("QT_QPA_PLATFORM=offscreen", "--gui --chip_test_xml suite.xml --sim 2");
    ::execl("/bin/sh", "sh", "-c", run.c_str(), nullptr);
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The suite name appearing in out.txt shows the window is up with its links made. The one 60 s
  // deadline covers both this wait and the wait for exit.
  while (!has(scratch.read("out.txt"), "evk") && std::chrono::steady_clock::now() < deadline)  // the suite is loaded
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(links_left()) << scratch.read("err.txt");
  ::kill(pid, SIGTERM);
  int raw = 0;
  while (::waitpid(pid, &raw, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // If the loop above already reaped the child, this second waitpid has nothing to wait for and
  // returns -1, not 0.
  if (::waitpid(pid, &raw, WNOHANG) == 0) {  // never ended: fail now rather than hold the run
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &raw, 0);
    FAIL() << "the window did not end on SIGTERM";
  }
  // 143 is 128 plus SIGTERM's number 15. The program must exit with that status on its own, after
  // removing its links, rather than be killed by the signal.
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 143) << raw << "\n" << scratch.read("err.txt");
  EXPECT_FALSE(links_left());
}

// A missing stat file means the process is already reaped. Otherwise, the state letter after the
// closing parenthesis of the name tells whether it is a zombie.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  return text.find(") Z") != std::string::npos;  // a zombie left for init to reap
}

TEST_F(LineEntry, TrustASignalStopsAHeadlessRunAsStopDoes) {
  // Each slot is hung in a memory test when the signal arrives, so four sleepers are expected
  // before signalling.
  constexpr int SLOTS = 4;
  // A single signal waits this long for the board reset after the abort; a hurried stop less.
  constexpr double ABORT_RESET_LIMIT_S = 10.0;
  // Every memory test hangs in a child of the utility; the reset after an abort is logged, and
  // hangs too while "hang_reset" exists.
  utility = scratch.script("util", "echo \"$SONDEL_SLOT $1\" >> calls\n"
                                   "if [ \"$1\" = test ]; then sleep 60 & echo $! >> sleepers; wait; fi\n"
                                   "if [ \"$1\" = reset ] && [ -e hang_reset ]; then sleep 60 & echo $! >> sleepers; wait; fi; exit 0");
  // A second signal to the program's process group: none; at once, as `timeout` sends it (it may
  // merge with the first); or once the first is being acted on, to hurry the stop.
  enum class Second { NONE, AT_ONCE, LATER };
  // SIGINT with AT_ONCE is listed three times, since a second signal sent at once may or may not
  // merge with the first, and each run can go either way.
  struct Case {
    int signal, status;
    Second second;
  } cases[] = {{SIGINT, 130, Second::NONE},    {SIGTERM, 143, Second::NONE},   {SIGINT, 130, Second::AT_ONCE},
               {SIGINT, 130, Second::AT_ONCE}, {SIGINT, 130, Second::AT_ONCE}, {SIGINT, 130, Second::LATER}};
  for (const Case& c : cases) {
    // Files from the previous case are removed. hang_reset is written only where the second signal
    // comes LATER, so that only those resets hang.
    for (const char* file : {"calls", "sleepers", "results.jsonl", "hang_reset"}) std::filesystem::remove(scratch.path() / file);
    if (c.second == Second::LATER) scratch.write("hang_reset", "");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);  // a group of its own, which the second signal goes to
      ::execl("/bin/sh", "sh", "-c", command(with_measure(), "--chip-test suite.xml --sim 4").c_str(), nullptr);
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Four lines in sleepers mean all four slots are inside their memory test.
    while (scratch.lines("sleepers").size() < size_t(SLOTS) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(scratch.lines("sleepers").size(), size_t(SLOTS));
    ::kill(pid, c.signal);
    // -pid names the process group that setpgid made in the child, so this signal goes to every
    // process still in that group.
    if (c.second == Second::AT_ONCE) ::kill(-pid, c.signal);
    // For LATER, the second signal waits until the program reports that it is aborting, by which
    // time the resets are hanging.
    while (c.second == Second::LATER && !has(scratch.read("err.txt"), "aborting the chip test run") &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // took_s is measured from here. For LATER that is the second signal; for the other cases it is
    // just after the first.
    const auto signalled = std::chrono::steady_clock::now();
    if (c.second == Second::LATER) ::kill(-pid, c.signal);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    // The program must exit by itself with 128 plus the signal number (130 for SIGINT, 143 for
    // SIGTERM) and not die of the signal.
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(raw), c.status) << scratch.read("out.txt") << scratch.read("err.txt");
    if (c.second == Second::LATER) {  // the hung resets are not waited out
      // The hung resets would take up to the 10 s limit, so finishing under 8 s shows the second
      // signal cut them short.
      EXPECT_LT(took_s, ABORT_RESET_LIMIT_S * 0.8) << scratch.read("err.txt");
    }

    const std::string out = scratch.read("out.txt");
    const size_t table = out.find("slot  port");
    ASSERT_NE(table, std::string::npos) << out;
    const std::string summary = out.substr(table);
    // The header line plus one line per slot gives 5 newlines for 4 slots.
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), SLOTS + 1) << summary;
    const auto records = scratch.lines("results.jsonl");
    EXPECT_EQ(records.size(), size_t(SLOTS));
    for (const std::string& text : records) EXPECT_EQ(nlohmann::json::parse(text)["outcome"], "ABORTED") << text;
    int resets = 0;
    for (const std::string& call : scratch.lines("calls")) resets += has(call, " reset");
    // Each slot is reset exactly once after the abort, hung resets included.
    EXPECT_EQ(resets, SLOTS);
    // Each recorded sleep must have ended, so the abort ended the utility's children as well.
    for (const std::string& sleeper : scratch.lines("sleepers")) EXPECT_TRUE(gone(std::stoi(sleeper))) << sleeper;
    EXPECT_FALSE(links_left());
  }
}

}  // namespace
