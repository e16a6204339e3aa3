#pragma once
// Helpers of the line tests: a scratch folder, executable scripts in it, the suite used by the
// station tests, and a display that keeps the last status of a slot.
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "chip_test/chip_test_display.h"

class Scratch {
 public:
  std::filesystem::path path() const { return dir_.path().toStdString(); }
  // An executable /bin/sh script with this body.
  std::string script(const std::string& name, const std::string& body) const;
  std::string read(const std::string& name) const;
  std::vector<std::string> lines(const std::string& name) const;
  void write(const std::string& name, const std::string& content) const;

 private:
  QTemporaryDir dir_;
};

// Every case of the example suite, with the waits the virtual chip answers quickly.
extern const char* const LINE_SUITE_XML;

class LastStatusDisplay : public chip_test::ChipTestDisplay {
 public:
  void show_status(const std::string& text) override;
  void show_result(chip_test::ResultKey, const std::string&) override {}
  void show_check(chip_test::VerdictPair, chip_test::Verdict, bool) override {}
  void enable_pair(chip_test::VerdictPair, bool) override {}
  void show_button(const std::string&) override {}
  std::string status() const;

 private:
  mutable std::mutex mutex_;
  std::string status_;
};
