#pragma once
// A GoogleTest fixture with a virtual chip on a pseudo-terminal and an AppShell connected to it,
// with short time-outs, captured diagnostic lines and captured plain output.
//
//   class MyTest : public SimFixture {};
//   TEST_F(MyTest, Something) {
//     set_family(ChipFamily::TIBRO_1X);
//     EXPECT_TRUE(shell->do_txtest("--chan 5"));
//     EXPECT_EQ(journal_opcodes(), (std::vector<uint16_t>{OPCodes::HCI_RESET, ...}));
//     EXPECT_TRUE(has_line(DbgLevel::INFO, "reg. write succeeded"));
//   }
//
// Override chip_config() to change the chip before it starts. Scripted console answers (calfreq's
// deltas, the shell loop's lines) go through feed_input(). TearDown puts the module-wide family
// and test-command versions back to their start values.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app_cmds/app_shell.h"
#include "chipsim/virtual_chip.h"
#include "utility/dbg_print.h"

class SimFixture : public ::testing::Test {
 public:
  struct Line {
    int level;
    std::string msg;
  };

  // Short enough for quick failures, long enough for a sanitizer build to answer in time.
  static constexpr double TEST_HCI_TIMEOUT_S = 0.3;

  static TransportTimings short_transport_timings();
  static app_cmds::EngineTimings short_engine_timings();

 protected:
  void SetUp() override;
  void TearDown() override;

  virtual chipsim::ChipConfig chip_config() const { return {}; }
  // The port the shell opens once the chip runs, and how: the chip's own port by default.
  virtual std::string shell_port() { return chip->port_path(); }
  virtual int shell_baud() const { return 115200; }
  virtual bool shell_cts_rts() const { return false; }

  // Sets the module-wide family and rebuilds the shell's option parsers, as the window does.
  void set_family(ChipFamily family);

  // ---- What the chip received ------------------------------------------------------------------
  std::vector<chipsim::JournalEntry> journal() const { return chip->journal(); }
  std::vector<uint16_t> journal_opcodes() const;
  // Waits for commands the engine does not wait for itself (the raw power-save write).
  bool wait_for_journal(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(2)) const;
  void clear_journal() { chip->clear_journal(); }
  // The chip swallows its next `count` answers, so those exchanges time out.
  void drop_answers(int count = 1);
  // The chip sends its next `count` answers `seconds` late.
  void delay_answers(double seconds, int count = 1);
  // The chip answers its next command with this opcode with `status` instead of its own.
  void refuse(uint16_t opcode, uint8_t status);

  // ---- What the engine printed ------------------------------------------------------------------
  std::vector<Line> lines() const;
  std::vector<std::string> lines_at(DbgLevel level) const;
  bool has_line(DbgLevel level, const std::string& msg) const;          // the whole message
  bool has_line_containing(DbgLevel level, const std::string& part) const;
  // Waits until a line at `level` starts with `prefix`.
  bool wait_for_line(DbgLevel level, const std::string& prefix,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::string out() const { return out_.str(); }  // the shell's plain output (io.out)
  void clear_output();

  // The next console reads answer these lines, then end of input.
  void feed_input(std::vector<std::string> lines);

  std::unique_ptr<chipsim::VirtualChip> chip;
  std::unique_ptr<app_cmds::AppShell> shell;

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  std::ostringstream out_;
  std::deque<std::string> input_;
  int listener_ = 0;
};
