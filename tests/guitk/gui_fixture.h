#pragma once
// The window under the offscreen platform, in a fresh working directory (the settings file
// lives there), optionally with a virtual chip whose port heads the port list.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chipsim/virtual_chip.h"
#include "guitk/window/gui_tk.h"
#include "utility/dbg_print.h"

namespace guitk {
class CheckedEntry;
}

class GuiFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the window and runs its start sequence. With `fake_ports`, the port list offers
  // those instead of the machine's ports.
  guitk::GuiTk& start_window(bool with_chip = true, std::vector<PortEntry> fake_ports = {});
  // Starts the window on `family` with the chip's port open.
  guitk::GuiTk& start_open(ChipFamily family, chipsim::ChipConfig config = {});
  void open_port();

  void write_file(const std::string& name, const std::string& content) const;
  std::string read_file(const std::string& name) const;

  // What a user does: pick a list entry, type into an entry and move the pointer off it.
  static void choose(QComboBox* list, int index);
  static void choose_text(QComboBox* list, const QString& text);
  static void type_and_leave(guitk::CheckedEntry* entry, const QString& text);
  void choose_platform(ChipFamily family);

  bool has_line(DbgLevel level, const std::string& msg) const;
  std::vector<std::string> lines_at(DbgLevel level) const;
  void clear_lines();

  // The chip's commands since the last clear_journal.
  std::vector<chipsim::JournalEntry> journal() const { return chip->journal(); }
  std::vector<uint16_t> journal_opcodes() const;
  void clear_journal() const { chip->clear_journal(); }

  static guitk::GuiTimings short_timings();

  std::unique_ptr<chipsim::VirtualChip> chip;
  std::unique_ptr<guitk::GuiTk> gui;
  std::shared_ptr<PortScan> initial_scan;  // handed to the next window started
  std::string chip_test_xml;                       // handed to the next window started
  std::vector<std::string> chip_test_slots;        // handed to the next window started

 private:
  struct Line {
    int level;
    std::string msg;
  };
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  int listener_ = 0;
  QTemporaryDir work_dir_;
  QString previous_dir_;
};
