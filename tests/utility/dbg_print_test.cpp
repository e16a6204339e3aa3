/*
 * Tests the debug printer: the tag and colour chosen for each level, the plain line layout, a
 * local timestamp to the microsecond, lines that stay whole when several threads print at once, a
 * level too high to print, and listeners that receive level and message. The error stream is
 * captured by pointing descriptor 2 at a per-process file. Calling restore puts the original
 * stream back and returns the captured text.
 */
#include "utility/dbg_print.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <ctime>
#include <cstdlib>
#include <chrono>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

struct TagCase {
  int level;
  const char* coloured_tag;
};

TEST(DbgPrint, TagAndColourPerLevel) {
  // Levels 0, 2, 14 and 16 all get the white Trace tag, while 10 gets Trace in magenta.
  const TagCase cases[] = {
      {0, "\x1b[37m[Trace]\x1b[0m"},  {1, "\x1b[31m[Error]\x1b[0m"},  {3, "\x1b[34m[Warn]\x1b[0m"},
      {5, "\x1b[36m[Info]\x1b[0m"},   {7, "\x1b[33m[Timer]\x1b[0m"},  {8, "\x1b[32m[TThread]\x1b[0m"},
      {9, "\x1b[32m[RThread]\x1b[0m"}, {10, "\x1b[35m[Trace]\x1b[0m"}, {14, "\x1b[37m[Trace]\x1b[0m"},
      {16, "\x1b[37m[Trace]\x1b[0m"}, {2, "\x1b[37m[Trace]\x1b[0m"},
  };
  for (const auto& c : cases) {
    const std::string line = dbg::format_line(c.level, "msg", true);
    // rfind with position 0 returns 0 only when the line begins with the tag.
    EXPECT_EQ(line.rfind(c.coloured_tag, 0), 0u) << "level " << c.level << ": " << line;
  }
}

TEST(DbgPrint, PlainLineLayout) {
  const std::string line = dbg::format_line(1, "missing port\nsecond", false);
  // The fraction is optional, a tab separates time from message, and a newline inside the message
  // stays as it is.
  const std::regex layout(R"(\[Error\]\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?\tmissing port\nsecond)");
  EXPECT_TRUE(std::regex_match(line, layout)) << line;
}

TEST(DbgPrint, TimestampIsTheLocalTimeToTheMicrosecond) {
  using namespace std::chrono;
  // The line's time, read back, lies between the clock readings taken around it.
  const auto before = time_point_cast<microseconds>(system_clock::now());
  const std::string line = dbg::format_line(5, "x", false);
  const auto after = system_clock::now();
  std::tm local{};
  int micros = 0;
  // Room for a dot, six digits and the terminator; %7[.0-9] stores at most seven characters.
  char fraction[8] = "";
  // A whole second is printed without its fraction.
  ASSERT_GE(std::sscanf(line.c_str(), "[Info]%d-%d-%d %d:%d:%d%7[.0-9]", &local.tm_year, &local.tm_mon, &local.tm_mday,
                        &local.tm_hour, &local.tm_min, &local.tm_sec, fraction),
            6)
      << line;
  // Six digits read as a whole number are microseconds, so ".000042" gives 42; without a fraction
  // it is 0.
  micros = fraction[0] == '.' ? std::atoi(fraction + 1) : 0;
  // tm_year counts from 1900 and tm_mon from 0, and tm_isdst -1 lets mktime decide daylight saving
  // itself.
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  local.tm_isdst = -1;
  const auto printed = system_clock::from_time_t(std::mktime(&local)) + microseconds(micros);
  // before was cut to whole microseconds, so a printed time in that same microsecond is not below
  // it.
  EXPECT_GE(printed, before) << line;
  EXPECT_LE(printed, after) << line;
}

// Redirects the error stream to a file for the life of the object.
class StderrToFile {
 public:
  // One file a process: ctest runs tests side by side.
  StderrToFile() : path_(testing::TempDir() + "dbg_print_stderr_" + std::to_string(::getpid()) + ".txt") {
    // The original stream is kept here so that restore can put it back.
    saved_ = ::dup(STDERR_FILENO);
    int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    restore();
    std::remove(path_.c_str());
  }
  // Safe to call twice: after the first call saved_ is -1, so the destructor only rereads the
  // file.
  std::string restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
  int saved_ = -1;
};

TEST(DbgPrint, LinesStayWholeAcrossThreadsAndHighLevelsAreSilent) {
  StderrToFile capture;
  std::vector<std::thread> threads;
  constexpr int THREADS = 8, LINES = 200;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([t] {
      // The 100 x's make each line long, so a write interleaved from another thread would break
      // the layout checked below.
      for (int i = 0; i < LINES; ++i) dbg_print(DbgLevel::INFO, "thread " + std::to_string(t) + " line " + std::to_string(i) + std::string(100, 'x'));
    });
  for (auto& th : threads) th.join();
  // Level 17 must print nothing.
  dbg_print(17, "never shown");
  const std::string text = capture.restore();

  const std::regex layout(R"(\[Info\]\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?\tthread \d line \d+x{100})");
  std::istringstream lines(text);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line, layout)) << line;
    ++count;
  }
  EXPECT_EQ(count, THREADS * LINES);
  EXPECT_EQ(text.find("never shown"), std::string::npos);
  // Stderr now goes to a file, not a terminal, so the output has no colour sequences.
  EXPECT_EQ(text.find('\x1b'), std::string::npos);  // not a terminal: no colour sequences
}

TEST(DbgPrint, ListenerSeesLevelAndMessage) {
  std::vector<std::pair<int, std::string>> seen;
  // The listener is called while dbg_print runs, since seen is checked right after. Removing it by
  // id stops any later calls.
  int id = dbg::add_listener([&](int level, const std::string& msg) { seen.emplace_back(level, msg); });
  dbg_print(DbgLevel::WARN, "careful");
  dbg::remove_listener(id);
  dbg_print(DbgLevel::WARN, "not seen");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(3, std::string("careful")));
}

}  // namespace
