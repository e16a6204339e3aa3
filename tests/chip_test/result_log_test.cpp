// The result file: its bytes, the serial number it is named after, the names refused, the
// whole-or-nothing replacement and the serial number advancing after each numbered file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "chip_test/result_log.h"
#include "chip_test/serial_number.h"
#include "utility/dbg_print.h"

namespace {

namespace fs = std::filesystem;
using chip_test::ChipTestResults;
using chip_test::ResultKey;
using chip_test::ResultLog;

// Each test gets a fresh temporary directory and a record of every debug message, kept with its
// level. ResultLogTest and SerialNumberTest are both this fixture under another name.
class LogDir : public ::testing::Test {
 protected:
  // The listener stores each (level, message) pair under mutex_, which lines_at also locks, so a
  // lookup never reads lines_ while a message is being added.
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    listener_ = dbg::add_listener([this](int level, const std::string& msg) {
      std::lock_guard lock(mutex_);
      lines_.push_back({level, msg});
    });
  }
  // Removing the listener here stops the lambda, which captures this, from running after the
  // fixture is gone.
  void TearDown() override { dbg::remove_listener(listener_); }

  fs::path dir() const { return tmp_.path().toStdString(); }
  // Binary mode stores the bytes exactly as given, with no newline translation, so CR LF and
  // control bytes reach the code under test unchanged.
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(dir() / name, std::ios::binary) << content;
  }
  // Reads the whole file byte for byte; a missing file yields an empty string.
  std::string read(const std::string& name) const {
    std::ifstream in(dir() / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Sorted so that comparisons with expected lists do not depend on the order the directory is
  // listed in.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Levels are stored as int, as the listener receives them, so the enum is cast before comparing.
  std::vector<std::string> lines_at(DbgLevel level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& [l, msg] : lines_)
      if (l == static_cast<int>(level)) found.push_back(msg);
    return found;
  }

  // Every test passed, with all three memory areas enabled; the tag as given.
  static ChipTestResults passed_cycle(const std::string& tag) {
    ChipTestResults results;
    // Nine texts in row order: the tag, then sram, rram, flash, gpio, mcu, tx current, rx current
    // and retention power, as the expected file in the tagged test shows.
    results.texts = {tag, " Pass:0x55 Pass:0xaa", " Pass:0x55 Pass:0xaa", " Pass:0x55 Fail:0xaa", "Pass", "Pass: 3000",
                     "Pass", "Fail", "Pass"};
    return results;
  }

  QTemporaryDir tmp_;
  // Mutable so that the const lines_at can still lock it.
  mutable std::mutex mutex_;
  std::vector<std::pair<int, std::string>> lines_;
  int listener_ = 0;
};

using ResultLogTest = LogDir;
using SerialNumberTest = LogDir;

// A field is quoted only when it holds a comma, a quote, LF or CR; inner quotes are doubled, so
// say "hi" becomes "say ""hi""". Empty text and a leading blank stay as they are.
TEST(ResultLogCsv, FieldsAreQuotedOnlyWhereNeeded) {
  const std::pair<const char*, const char*> cases[] = {{"Pass", "Pass"},
                                                       {" Pass:0x55", " Pass:0x55"},
                                                       {"", ""},
                                                       {"a,b", "\"a,b\""},
                                                       {"say \"hi\"", "\"say \"\"hi\"\"\""},
                                                       {"two\nlines", "\"two\nlines\""},
                                                       {"cr\r", "\"cr\r\""}};
  for (const auto& [text, field] : cases) EXPECT_EQ(chip_test::csv_field(text), field) << text;
}

// With a tag, the file takes its name from the tag; rows are name,value with CR LF endings, and
// the stored number is not read or advanced.
TEST_F(ResultLogTest, TaggedCycleWritesNineCrLfRowsAndLeavesTheSerialNumberFileAlone) {
  write("serial_number.txt", "042\n");
  ASSERT_EQ(ResultLog(dir()).save_chip_test_log(passed_cycle("0102030a0b0c")), std::nullopt);
  EXPECT_EQ(read("dut_0102030a0b0c_test_res.txt"),
            "ts_serial,0102030a0b0c\r\n"
            "sram, Pass:0x55 Pass:0xaa\r\n"
            "rram, Pass:0x55 Pass:0xaa\r\n"
            "flash, Pass:0x55 Fail:0xaa\r\n"
            "gpio,Pass\r\n"
            "mcu,Pass: 3000\r\n"
            "tx current,Pass\r\n"
            "rx current,Fail\r\n"
            "retention power,Pass\r\n");
  EXPECT_EQ(read("serial_number.txt"), "042\n");

  // The same device again: its file is replaced.
  ChipTestResults again = passed_cycle("0102030a0b0c");
  // Results can be indexed by ResultKey; only the gpio row changes, so the replaced file can be
  // told from the first.
  again[ResultKey::GPIO] = "Fail";
  ASSERT_EQ(ResultLog(dir()).save_chip_test_log(again), std::nullopt);
  EXPECT_NE(read("dut_0102030a0b0c_test_res.txt").find("gpio,Fail\r\n"), std::string::npos);
  // Exactly two files remain: the result file was replaced in place and no temporary was left
  // behind.
  EXPECT_EQ(files(), (std::vector<std::string>{"dut_0102030a0b0c_test_res.txt", "serial_number.txt"}));
}

// With no serial number file, the first number is 001, and the file is then created holding 002
// with no newline.
TEST_F(SerialNumberTest, UntaggedCyclesTakeTheStoredNumberAndAdvanceIt) {
  ChipTestResults results;  // a suite without rows: every result empty
  ASSERT_EQ(ResultLog(dir()).save_chip_test_log(results), std::nullopt);
  EXPECT_EQ(read("dut_001_test_res.txt"),
            "ts_serial,001\r\nsram,\r\nrram,\r\nflash,\r\ngpio,\r\nmcu,\r\ntx current,\r\nrx current,\r\nretention power,\r\n");
  EXPECT_EQ(read("serial_number.txt"), "002");

  // Leading blanks and a trailing CR LF are trimmed before parsing, and the tag "Result N/A"
  // counts as no tag, so this cycle takes 042 and stores 043.
  write("serial_number.txt", "  042\r\n");
  results = passed_cycle("Result N/A");
  ASSERT_EQ(ResultLog(dir()).save_chip_test_log(results), std::nullopt);
  EXPECT_EQ(read("dut_042_test_res.txt").substr(0, 15), "ts_serial,042\r\n");
  EXPECT_EQ(read("serial_number.txt"), "043");
  // A second untagged save takes 043, so three numbered files now exist side by side.
  ASSERT_EQ(ResultLog(dir()).save_chip_test_log(results), std::nullopt);
  EXPECT_EQ(files(), (std::vector<std::string>{"dut_001_test_res.txt", "dut_042_test_res.txt", "dut_043_test_res.txt",
                                               "serial_number.txt"}));

}

// Content over 256 bytes is refused before it is parsed. Otherwise the message quotes the trimmed
// text, shows a control byte as '?' and cuts the text to 16 characters plus "...".
TEST_F(SerialNumberTest, HugeOrNonDecimalFileIsRefusedWithAShortMessage) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string(1 << 20, '7'), "longer than 256 bytes"},
      {std::string(300, '7'), "longer than 256 bytes"},
      {"SN-A_7", "'SN-A_7' is not a decimal number"},
      {" 12a\n", "'12a' is not a decimal number"},
      {"\x01" + std::string(100, 'x'), "'?xxxxxxxxxxxxxxx...' is not a decimal number"},
  };
  for (const auto& [content, why] : cases) {
    SCOPED_TRACE(why);
    write("serial_number.txt", content);
    const auto before = files();
    // The same text is returned, logged at ERROR level, and no file is added or removed.
    const std::string expected = "result log not written: serial_number.txt refused: " + why;
    EXPECT_EQ(ResultLog(dir()).save_chip_test_log(passed_cycle("")), expected);
    EXPECT_EQ(lines_at(DbgLevel::ERROR).back(), expected);
    EXPECT_EQ(files(), before);
  }
}

TEST_F(ResultLogTest, LongestLegalFileNameIsWritten) {
  // 4 bytes of "dut_", plus 238 digits, plus 13 bytes of "_test_res.txt" makes 255.
  const std::string serial(238, '4');  // "dut_{serial}_test_res.txt" is 255 bytes, the longest name allowed
  write("serial_number.txt", serial + "\n");
  ASSERT_EQ(ResultLog(dir()).save_chip_test_log(passed_cycle("")), std::nullopt);
  // 248 is the 10 bytes of "ts_serial," plus the 238 digits.
  EXPECT_EQ(read("dut_" + serial + "_test_res.txt").substr(0, 248), "ts_serial," + serial);
  // Adding one changes only the last digit, and the stored number has no newline.
  EXPECT_EQ(read("serial_number.txt"), std::string(237, '4') + "5");
}

// A temporary is removed only when it matches .sondel-<pid>-<n>.tmp exactly and its pid is not
// alive. This process's own file, a non-numeric pid, a .bak suffix and other names are all kept.
TEST_F(ResultLogTest, StrayTemporariesOfKilledWritesAreRemovedOnlyOurOwn) {
  const std::string dead = ".sondel-999999999-3.tmp";  // no process has that number
  const std::string ours = ".sondel-" + std::to_string(getpid()) + "-7.tmp";
  for (const std::string& name : {dead, ours, std::string(".sondel-x-1.tmp"), std::string("notes.tmp"),
                                  std::string(".sondel-999999999-3.tmp.bak"), std::string("dut_1_test_res.txt")})
    write(name, "half");
  EXPECT_EQ(ResultLog(dir()).remove_stray_temporaries(), std::vector<std::string>{dead});
  std::vector<std::string> kept{".sondel-999999999-3.tmp.bak", ours, ".sondel-x-1.tmp", "dut_1_test_res.txt", "notes.tmp"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(files(), kept);
  // The single WARN line names both the removed file and the directory it was in.
  EXPECT_EQ(lines_at(DbgLevel::WARN),
            std::vector<std::string>{"removed " + dead + ", left in " + dir().string() + " by an interrupted write"});
}

// The result has at least three digits: "1" gives "002", "0042" gives "043", and "999" grows to
// "1000". The 21-digit case exceeds 64 bits and still adds correctly. Empty text, letters, a sign
// or a leading blank give nullopt.
TEST(SerialNumberNext, AddsOneWithAtLeastThreeDigits) {
  const std::pair<const char*, const char*> cases[] = {{"009", "010"}, {"999", "1000"}, {"1", "002"},
                                                       {"0042", "043"}, {"000", "001"},  {"123456789012345678901", "123456789012345678902"}};
  for (const auto& [old, next] : cases) EXPECT_EQ(chip_test::next_serial_number(old), next) << old;
  for (const char* not_decimal : {"", "A12", "12a", "-5", " 7"}) EXPECT_EQ(chip_test::next_serial_number(not_decimal), std::nullopt);
}

TEST_F(SerialNumberTest, NamesThatAreNotPlainAreRefusedAndNothingIsWritten) {
  // Separators, blanks, dots, a drive colon, non-ASCII bytes, an empty name and a newline are all
  // refused. The serial number file is left byte for byte as it was.
  for (const char* serial : {"../outside", "a/b", "a\\b", "a b", "x.y", "C:", "caf\xc3\xa9", "", "a\nb"}) {
    SCOPED_TRACE(serial);
    write("serial_number.txt", serial);
    const auto before = files();
    const auto error = ResultLog(dir()).save_chip_test_log(passed_cycle(""));
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("refused"), std::string::npos) << *error;
    EXPECT_EQ(files(), before);
    EXPECT_EQ(read("serial_number.txt"), serial);
  }
  // "../outside" must not create a file in the parent directory.
  EXPECT_FALSE(fs::exists(dir().parent_path() / "dut_.._outside_test_res.txt"));
  // One ERROR line for each of the nine refused names.
  EXPECT_EQ(lines_at(DbgLevel::ERROR).size(), 9u);
  // A tag read from the chip goes through the same check.
  EXPECT_TRUE(ResultLog(dir()).save_chip_test_log(passed_cycle("ab/cd")));
}

// Writes beyond a few bytes fail for this process while it lives, as on a full disk.
class FileSizeLimit {
 public:
  // Lowers only the soft RLIMIT_FSIZE. SIGXFSZ is ignored first, so a write past the limit returns
  // an error instead of killing the process.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Restores the limit and then the handler, so later writes in this process are not limited.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
};

// The new file is larger than the 8-byte limit, so writing it fails. The old result file, the
// counter and the directory listing must all stay as they were.
TEST_F(ResultLogTest, FailedWriteLeavesTheOldFileWholeAndTheNumberWhereItWas) {
  const std::string old_log = "ts_serial,042\r\nsram,old\r\n";
  write("dut_042_test_res.txt", old_log);
  write("serial_number.txt", "042");
  std::optional<std::string> error;
  {
    // The limit's scope ends before the assertions and the retry, which then write freely.
    FileSizeLimit limit(8);
    error = ResultLog(dir()).save_chip_test_log(passed_cycle(""));
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(read("dut_042_test_res.txt"), old_log);
  EXPECT_EQ(read("serial_number.txt"), "042");
  EXPECT_EQ(files(), (std::vector<std::string>{"dut_042_test_res.txt", "serial_number.txt"}));  // no temporary left
  EXPECT_EQ(lines_at(DbgLevel::ERROR).size(), 1u);

  // Room again: the same Stop succeeds.
  EXPECT_EQ(ResultLog(dir()).save_chip_test_log(passed_cycle("")), std::nullopt);
  EXPECT_EQ(read("serial_number.txt"), "043");
}

// The program killed once the result file is in place: the next device still gets a number of
// its own, and the first file stays.
TEST_F(SerialNumberTest, TrustAKillAfterTheResultFileNeverGivesItsNumberAgain) {
  write("serial_number.txt", "041");
  const pid_t program = fork();
  if (program == 0) {
    ResultLog log(dir());
    // The hook runs once the result file is in place; raising SIGKILL there ends the child before
    // it can do anything more.
    log.set_after_result_file([] { raise(SIGKILL); });
    (void)log.save_chip_test_log(passed_cycle(""));
    _exit(0);
  }
  ASSERT_GT(program, 0);
  int status = 0;
  waitpid(program, &status, 0);
  // Confirms the child died by the signal inside the hook and never reached _exit.
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string first = read("dut_041_test_res.txt");
  ASSERT_FALSE(first.empty());

  ChipTestResults next = passed_cycle("");
  next[ResultKey::GPIO] = "Fail";
  // This save takes 042 and leaves 041's file untouched.
  ASSERT_EQ(ResultLog(dir()).save_chip_test_log(next), std::nullopt);
  EXPECT_EQ(read("dut_041_test_res.txt"), first);
  EXPECT_NE(read("dut_042_test_res.txt").find("gpio,Fail"), std::string::npos);
}

// A serial number file that is not a plain file: a link is a counter shared through it; a link to
// nothing, a FIFO and a number whose successor makes no file name are refused before a cycle,
// without waiting on the FIFO.
TEST_F(SerialNumberTest, TrustLinkedFifoAndDanglingSerialFiles) {
  fs::create_directory(dir() / "shared");
  write("shared/counter", "041\n");
  // serial_number.txt is a link into shared, so the counter it points to is what gets read and
  // advanced.
  fs::create_symlink(dir() / "shared/counter", dir() / "serial_number.txt");
  ASSERT_EQ(ResultLog(dir()).serial_problem(), std::nullopt);
  ASSERT_EQ(ResultLog(dir()).save_chip_test_log(passed_cycle("")), std::nullopt);
  EXPECT_FALSE(read("dut_041_test_res.txt").empty());
  EXPECT_TRUE(fs::is_symlink(dir() / "serial_number.txt"));
  EXPECT_EQ(read("shared/counter"), "042");
  // The first directory entry is the counter, which shows no temporary was left in the link's
  // target directory.
  EXPECT_EQ(fs::directory_iterator(dir() / "shared")->path().filename(), "counter");  // no temporary left there

  // Three refusals: a dangling link, a FIFO, and 238 nines, whose successor has 239 digits and
  // would make a 256-byte name.
  const std::pair<std::function<void()>, std::string> refused[] = {
      {[&] { fs::create_symlink(dir() / "shared/gone", dir() / "serial_number.txt"); },
       "serial_number.txt refused: " + (dir() / "serial_number.txt").string() + " is a link to nothing"},
      {[&] { ASSERT_EQ(mkfifo((dir() / "serial_number.txt").c_str(), 0600), 0); }, "serial_number.txt refused: not a plain file"},
      {[&] { write("serial_number.txt", std::string(238, '9')); },
       "serial_number.txt refused: the number after '9999999999999999...' would give a file name longer than 255 bytes"},
  };
  for (const auto& [make, why] : refused) {
    SCOPED_TRACE(why);
    fs::remove(dir() / "serial_number.txt");
    make();
    // serial_problem reports the problem without a save. The save then fails too, without falling
    // back to 001.
    const std::optional<std::string> problem = ResultLog(dir()).serial_problem();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->substr(0, why.size()), why);
    EXPECT_TRUE(ResultLog(dir()).save_chip_test_log(passed_cycle("")));
    EXPECT_FALSE(fs::exists(dir() / "dut_001_test_res.txt"));
  }
}

// A temporary of another program still running, or still being written (its writer holds the
// lock), is no stray.
TEST_F(ResultLogTest, TrustAnotherRunningProgramsTemporaryIsKept) {
  // The parent process is alive, so its pid marks this temporary as in use.
  const std::string running = ".sondel-" + std::to_string(getppid()) + "-1.tmp";
  const std::string locked = ".sondel-999999998-1.tmp";  // a number no process has, as one from another namespace
  write(running, "half");
  write(locked, "half");
  const int fd = ::open((dir() / locked).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // While this exclusive lock is held, the dead-pid temporary must be kept; once the lock is
  // released, it is removed.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_TRUE(ResultLog(dir()).remove_stray_temporaries().empty());
  ::close(fd);
  EXPECT_EQ(ResultLog(dir()).remove_stray_temporaries(), std::vector<std::string>{locked});
  EXPECT_EQ(files(), std::vector<std::string>{running});
}

}  // namespace
