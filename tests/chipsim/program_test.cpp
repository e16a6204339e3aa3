// The sondel-chipsim program as a person runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "co_hci/hci_pkt.h"
#include "host_port.h"
#include "support/sondel_environment.h"

namespace chipsim_test {
namespace {

namespace fs = std::filesystem;

// The program with its standard output on a pipe; killed at the end of the test if still running.
class ChipsimProcess {
 public:
  // Forks the program with its standard output sent into the pipe; the parent keeps only the read
  // end, wrapped as a FILE for line reads.
  explicit ChipsimProcess(std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    // In the child, execv returns only on failure, and _exit(127) then ends the child without
    // running the test process's cleanup.
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      // argv[0] is the binary's own path. The const_cast is needed because execv takes char*
      // arguments.
      std::vector<char*> argv{const_cast<char*>(SONDEL_CHIPSIM_BINARY)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // clear_sondel_environment runs in the child only, so the test process keeps its own
      // environment.
      clear_sondel_environment();
      ::execv(SONDEL_CHIPSIM_BINARY, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // With the parent's copy of the write end closed, fgets sees end of file once the child exits.
    out_ = ::fdopen(out[0], "r");
  }
  ~ChipsimProcess() {
    // wait() sets pid_ to -1, so the destructor kills only a child that was never waited for.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  std::string read_line() {
    char buf[512];
    return std::fgets(buf, sizeof buf, out_) ? std::string(buf) : std::string();
  }
  int stop_and_wait(int signal) {
    ::kill(pid_, signal);
    return wait();
  }
  int wait() {
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    // Returns the exit code of a normal exit, or -1 for a child ended by a signal. A stop by
    // SIGTERM or SIGINT therefore yields 0 only if the program catches the signal and exits on its
    // own.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

std::string temp_link(const std::string& name) {
  // The process id suffix keeps test processes that run at the same time off each other's links.
  return (fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))).string();
}

TEST(ChipsimProgram, ServesOnItsLinkUntilStoppedThenRemovesTheLink) {
  const std::string link = temp_link("chipsim-program");
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    ChipsimProcess chipsim({"--link", link, "--ate-tag=a1b2c3d4e5f6"});
    // rfind at position 0 tests that the first output line starts with the expected prefix.
    EXPECT_EQ(chipsim.read_line().rfind("Virtual chip serving on " + link + " (", 0), 0u);
    {
      // The host port is closed at the end of this block, before the program is signalled.
      HostPort host(link);
      HciGetAteTag tag;
      host.exchange(tag);
      EXPECT_EQ(tag.ts_serial, "a1b2c3d4e5f6");
    }
    EXPECT_EQ(chipsim.stop_and_wait(signal), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  }
}

// Unknown options and malformed values end with exit status 2, while an ATE tag the program
// rejects ends with 1.
TEST(ChipsimProgram, RefusesBadOptionsWithUsageStatus) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--nope"}, {"--baud", "fast"}, {"--family", "QV-Z"}}) {
    SCOPED_TRACE(args[0]);
    ChipsimProcess chipsim(args);
    EXPECT_EQ(chipsim.wait(), 2);
  }
  ChipsimProcess bad_tag({"--link", temp_link("chipsim-badtag"), "--ate-tag", "0102"});
  EXPECT_EQ(bad_tag.wait(), 1);
}

}  // namespace
}  // namespace chipsim_test
