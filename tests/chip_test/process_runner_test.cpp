// Running an outside program: how it ended, the time-out and the stop that end its whole
// process tree, and a program that dies taking its child with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "chip_test/process_runner.h"
#include "chip_test/stoppable_wait.h"
#include "process_watch.h"

namespace {

using chip_test::ProcessEnd;
using chip_test::ProcessLimits;
using chip_test::run_process;

std::string read_file(const std::string& path);

class ProcessRunner : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }
  std::string path(const std::string& name) const { return tmp_.path().toStdString() + "/" + name; }
  // A shell that starts a long sleep in the background, notes its pid and waits for it. The
  // sleepers' output goes nowhere, so one left behind never holds the test runner's pipe.
  std::vector<std::string> hanging() const {
    return {"-c", "sleep 1000 >/dev/null 2>&1 & echo $! > " + path("pid") + "; wait"};
  }
  // The same with a second sleeper that leaves the session, and so the process group.
  std::vector<std::string> hanging_with_escapee() const {
    return {"-c", "sleep 1000 >/dev/null 2>&1 & echo $! > " + path("pid") + "; setsid sleep 1000 >/dev/null 2>&1 & echo $! > " +
                      path("escaped") + "; wait"};
  }

 private:
  QTemporaryDir tmp_;
};

TEST_F(ProcessRunner, EndsAreToldApart) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    ProcessEnd end;
    int exit_code;
  };
  const Case cases[] = {
      {"sh", {"-c", "exit 3"}, ProcessEnd::EXITED, 3},
      {"sh", {"-c", "exit 0"}, ProcessEnd::EXITED, 0},
      {"sh", {"-c", "kill -SEGV $$"}, ProcessEnd::CRASHED, 0},
      {"no-such-program-sondel", {}, ProcessEnd::NOT_STARTED, 0},
      {"/nonexistent/sh", {}, ProcessEnd::NOT_STARTED, 0},
      {"/dev/null", {}, ProcessEnd::NOT_STARTED, 0},  // not executable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const auto outcome = run_process(c.program, c.args, ProcessLimits{});
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
  }
  // A script whose interpreter is missing never started: a station fault, not a crash.
  std::ofstream(path("orphan-script")) << "#!/nonexistent/interpreter\nexit 0\n";
  ::chmod(path("orphan-script").c_str(), 0755);
  EXPECT_EQ(run_process(path("orphan-script"), {}, ProcessLimits{}).end, ProcessEnd::NOT_STARTED);
  // Arguments reach the program one by one, blanks and quotes untouched, no shell between.
  EXPECT_TRUE(run_process("sh", {"-c", "[ \"$1\" = 'a b\"c' ] && [ $# = 1 ]", "sh", "a b\"c"}, ProcessLimits{})
                  .exited_with(0));
}

TEST_F(ProcessRunner, TimeOutAndStopEndTheWholeTree) {
  // Past the time-out, then on a stop request from another thread: the shell and its sleep end.
  for (bool by_stop : {false, true}) {
    SCOPED_TRACE(by_stop ? "stop" : "time-out");
    std::remove(path("pid").c_str());
    std::stop_source stop;
    std::jthread stopper;
    if (by_stop)
      stopper = std::jthread([&] {
        read_pid(path("pid"));
        stop.request_stop();
      });
    const ProcessLimits limits{by_stop ? 600.0 : 0.3, 0.2};
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = run_process("sh", hanging(), limits, stop.get_token());
    EXPECT_EQ(outcome.end, by_stop ? ProcessEnd::ABORTED : ProcessEnd::TIMED_OUT);
    // The time-out is what ends it: a wait many times as long is a fault, however loaded the machine.
    if (!by_stop) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
    const pid_t sleeper = read_pid(path("pid"));
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(gone(sleeper));
  }
  // A tree that ignores the polite request is killed after the grace time.
  const auto stubborn = run_process("sh", {"-c", "trap '' TERM; sleep 1000 >/dev/null 2>&1 & echo $! > " + path("pid") + "; wait"},
                                    ProcessLimits{0.1, 0.1});
  EXPECT_EQ(stubborn.end, ProcessEnd::TIMED_OUT);
  const pid_t sleeper = read_pid(path("pid"));
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(gone(sleeper));
  // The polite request comes first: a program that handles it gets to tidy up.
  const auto polite = run_process(
      "sh", {"-c", "trap 'echo tidied > " + path("tidied") + "; exit 0' TERM; sleep 1000 >/dev/null 2>&1 & wait"},
      ProcessLimits{0.3, 5.0});
  EXPECT_EQ(polite.end, ProcessEnd::TIMED_OUT);
  EXPECT_EQ(read_file(path("tidied")), "tidied\n");
}

TEST_F(ProcessRunner, ChildDiesWithTheProgram) {
  // A program (a forked copy of this test) runs a child, then dies without a chance to end it.
  const pid_t program = fork();
  if (program == 0) {
    run_process("sh", {"-c", "echo $$ > " + path("pid") + "; exec sleep 1000 >/dev/null 2>&1"}, ProcessLimits{});
    _exit(0);
  }
  ASSERT_GT(program, 0);
  const pid_t child = read_pid(path("pid"));
  ASSERT_GT(child, 0);
  kill(program, SIGKILL);
  waitpid(program, nullptr, 0);
  EXPECT_TRUE(gone(child));
}

// However a call ends (a stop, its time-out, the program's death by any signal), every
// process below it ends: its grandchild and one that called setsid to leave its group.
TEST_F(ProcessRunner, TrustEveryDescendantEndsWithTheCallOrTheProgram) {
  struct Case {
    const char* name;
    int signal;  // the program dies by it; 0: the program lives and the call ends
    bool by_stop;
  };
  const Case cases[] = {{"stop", 0, true},      {"time-out", 0, false}, {"SIGKILL", SIGKILL, false},
                        {"SIGTERM", SIGTERM, false}, {"SIGINT", SIGINT, false}, {"SIGHUP", SIGHUP, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(path("pid").c_str());
    std::remove(path("escaped").c_str());
    if (c.signal == 0) {
      std::stop_source stop;
      std::jthread stopper;
      if (c.by_stop)
        stopper = std::jthread([&] {
          read_pid(path("escaped"));
          stop.request_stop();
        });
      const ProcessLimits limits{c.by_stop ? 600.0 : 0.3, 0.2};
      EXPECT_EQ(run_process("sh", hanging_with_escapee(), limits, stop.get_token()).end,
                c.by_stop ? ProcessEnd::ABORTED : ProcessEnd::TIMED_OUT);
    } else {
      const pid_t program = fork();  // a copy of this test that runs the call and is killed
      if (program == 0) {
        run_process("sh", hanging_with_escapee(), ProcessLimits{});
        _exit(0);
      }
      ASSERT_GT(program, 0);
      ASSERT_GT(read_pid(path("escaped")), 0);
      kill(program, c.signal);
      waitpid(program, nullptr, 0);
    }
    for (const char* name : {"pid", "escaped"}) {
      const pid_t sleeper = read_pid(path(name));
      ASSERT_GT(sleeper, 0) << name;
      EXPECT_TRUE(gone(sleeper)) << name;
      if (!ended(sleeper)) kill(sleeper, SIGKILL);  // never left behind by a failing run
    }
  }
}

// A program that exits leaves nothing running behind it either.
TEST_F(ProcessRunner, TrustWhatAProgramLeftRunningEndsWithItsCall) {
  const auto outcome = run_process(
      "sh", {"-c", "setsid sleep 1000 >/dev/null 2>&1 & echo $! > " + path("escaped") + "; exit 4"}, ProcessLimits{});
  EXPECT_TRUE(outcome.exited_with(4));
  const pid_t escaped = read_pid(path("escaped"));
  ASSERT_GT(escaped, 0);
  EXPECT_TRUE(gone(escaped));
  if (!ended(escaped)) kill(escaped, SIGKILL);
}

// The guard processes this test process started and has not reaped: alive, or zombies.
std::vector<pid_t> our_guards() {
  std::vector<pid_t> guards;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    if (!std::getline(file, stat)) continue;
    const auto name_end = stat.rfind(") ");
    if (name_end == std::string::npos || stat.find("(sondel-guard)") == std::string::npos) continue;
    std::istringstream rest(stat.substr(name_end + 2));
    char state;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == getpid()) guards.push_back(std::stoi(entry.path().filename().string()));
  }
  return guards;
}

std::string read_file(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A guard serves calls one after another, from any thread, so each call starts only its program.
// Every call still gets this process's standard output and error and working folder as they are
// at that call; a guard that died between calls is replaced; threads that come and go do not
// leave guards behind them; and the program's end ends its guard.
TEST_F(ProcessRunner, ServedGuardsRunEachCallAsItsOwnWouldAndNoneOutlivesTheProgram) {
  const size_t before = our_guards().size();  // earlier calls of this process may have started one
  for (int thread = 0; thread < 3; ++thread)
    std::jthread([] { EXPECT_TRUE(run_process("sh", {"-c", "exit 0"}, ProcessLimits{}).exited_with(0)); });
  EXPECT_EQ(our_guards().size(), std::max<size_t>(before, 1));
  // The thread that started a guard may end while another's call runs under it.
  {
    std::promise<void> started, may_end;
    std::jthread starter([&] {
      for (pid_t guard : our_guards()) kill(guard, SIGKILL), gone(guard);  // this thread starts the next one
      run_process("sh", {"-c", "exit 0"}, ProcessLimits{});
      started.set_value();
      may_end.get_future().wait();
    });
    started.get_future().wait();
    std::jthread ender([&] {
      read_pid(path("running"));
      may_end.set_value();
    });
    EXPECT_TRUE(run_process("sh", {"-c", "echo $$ > " + path("running") + "; sleep 0.3; exit 7"}, ProcessLimits{}).exited_with(7));
  }

  const int output = open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int errors = open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int saved_errors = dup(STDERR_FILENO);
  dup2(errors, STDERR_FILENO);
  const auto folder = std::filesystem::current_path();
  std::filesystem::current_path(path(""));
  const auto outcome = run_process("sh", {"-c", "pwd; echo oops >&2"}, ProcessLimits{}, {}, {{}, output});
  std::filesystem::current_path(folder);
  dup2(saved_errors, STDERR_FILENO);
  for (int fd : {output, errors, saved_errors}) close(fd);
  EXPECT_TRUE(outcome.exited_with(0));
  EXPECT_EQ(read_file(path("out")), std::filesystem::canonical(path("")).string() + "\n");
  EXPECT_EQ(read_file(path("err")), "oops\n");

  for (pid_t guard : our_guards()) {
    kill(guard, SIGKILL);
    ASSERT_TRUE(gone(guard));
  }
  EXPECT_TRUE(run_process("sh", {"-c", "exit 5"}, ProcessLimits{}).exited_with(5));

  const pid_t program = fork();  // a copy of this test that makes a call and ends
  if (program == 0) {
    run_process("sh", {"-c", "exit 0"}, ProcessLimits{});
    std::ofstream(path("guard")) << our_guards().at(0) << std::endl;
    _exit(0);
  }
  ASSERT_GT(program, 0);
  waitpid(program, nullptr, 0);
  const pid_t its_guard = read_pid(path("guard"));
  ASSERT_GT(its_guard, 0);
  EXPECT_TRUE(gone(its_guard));
}

TEST(StoppableWait, StopEndsTheWaitAtOnce) {
  std::stop_source stop;
  EXPECT_TRUE(chip_test::wait_unless_stopped(std::chrono::milliseconds(1), stop.get_token()));
  std::jthread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE(chip_test::wait_unless_stopped(std::chrono::hours(1), stop.get_token()));
}

}  // namespace
