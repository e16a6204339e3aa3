#pragma once
// A chip test cycle against the virtual chip, with a scripted manufacturing utility (a shell
// script that records its arguments and exits with the statuses a rules file gives), a display
// and Radio Test stops that record what they are told, and fixed waits recorded instead of spent.
#include <sys/types.h>

#include <QTemporaryDir>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chip_test/chip_test_cycle.h"
#include "support/sim_fixture.h"

class RecordingDisplay : public chip_test::ChipTestDisplay {
 public:
  void show_status(const std::string& text) override;
  void show_result(chip_test::ResultKey key, const std::string& text) override;
  void show_check(chip_test::VerdictPair pair, chip_test::Verdict box, bool checked) override;
  void enable_pair(chip_test::VerdictPair pair, bool enabled) override;
  void show_button(const std::string& text) override;
  void show_failure(const std::string& text) override;

  std::vector<std::string> statuses() const;
  std::string status() const;
  std::string result(chip_test::ResultKey key) const;
  bool enabled(chip_test::VerdictPair pair) const;
  std::string button() const;
  std::vector<std::string> failures() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> statuses_;
  std::map<chip_test::ResultKey, std::string> results_;
  std::map<chip_test::VerdictPair, bool> enabled_;
  std::string button_ = "Start";
  std::vector<std::string> failures_;
};

class ShellStops : public chip_test::RadioStops {
 public:
  explicit ShellStops(app_cmds::AppShell& shell) : shell_(shell) {}
  void do_stoptx() override;
  void do_stoprx() override;
  void set_rxtest_chan(int channel) override { rxtest_chan = channel; }
  std::vector<std::string> calls;
  int rxtest_chan = -1;

 private:
  app_cmds::AppShell& shell_;
};

class ChipTestFixture : public SimFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  chipsim::ChipConfig chip_config() const override;

  // A suite of these test cases (XML of the test_case elements) on board "evk".
  static std::string suite_xml(const std::string& cases, const std::string& platform = "QV-D");
  // The scripted utility: each line "ARGS=S1 S2 ..." gives the statuses of the successive calls
  // with exactly these arguments (the last repeats); other calls exit with 0. The status "hang"
  // starts a child that sleeps for long and waits for it; hung_pid() is that child.
  void set_rules(const std::string& rules) const;
  chip_test::HarnelCommand scripted_utility() const;
  std::vector<std::string> utility_calls() const;
  pid_t hung_pid() const;
  // Until the utility was called with these arguments that many times.
  void await_call(const std::string& call, size_t times = 1) const;

  // A cycle on the suite, with the scripted utility unless another is given. Fixed waits are
  // recorded, not spent; with `real_delay` only the delay after the IO reset is spent.
  chip_test::ChipTest& make_cycle(const std::string& cases,
                                  std::unique_ptr<chip_test::ManufacturingUtility> utility = nullptr,
                                  bool real_delay = false);
  std::shared_ptr<app_cmds::AppShell> engine() const;
  // Presses Start (or Stop) and, after Start, waits for the automatic run to end.
  void press_start_stop();
  void run_cycle();
  std::vector<double> waits() const;

  std::string file(const std::string& name) const;
  std::string dir() const { return tmp_.path().toStdString(); }

  RecordingDisplay display;
  std::unique_ptr<ShellStops> stops;
  std::unique_ptr<chip_test::ChipTest> cycle;

 private:
  QTemporaryDir tmp_;
  mutable std::mutex waits_mutex_;
  std::vector<double> waits_;
};

// The standard cases of these tests.
extern const char* const MEMORY_ALL_CASE;   // sram, rram, flash
extern const char* const ATE_CASE;
extern const char* const IO_CASE;           // pins 2 3 8 9, reset after, delay 4
extern const char* const MCU_CASE;          // 16 MHz, 64 iterations, bounds 40..60
extern const char* const POWER_CASE;        // TX ch 5 at 0 dBm in duty form, RX ch 7
