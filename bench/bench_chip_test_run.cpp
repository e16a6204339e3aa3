// One automatic chip test run of the example suite against the virtual chip, with the fixed
// waits at zero and a utility that exits at once, next to the sum of the same run's parts done
// bare in the same process: each utility start on its own (a plain QProcess start and wait) and
// each chip exchange on its own (the engine operation alone). The runner should add little over
// its parts: target at most 1.2. The same procedures called on the bench's own thread show what
// the run thread itself adds.
//
//   build/bench/bench_chip_test_run [--rounds N]
// The last line gives the ratio of the medians and ends with "met" or "missed".
#include <fcntl.h>
#include <unistd.h>

#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app_cmds/app_shell.h"
#include "chip_test/chip_test_cycle.h"

#include "bench_support.h"
#include "silent_display.h"
#include "chip_test/suite_loading.h"
#include "chipsim/virtual_chip.h"

namespace {

using bench::median;

using Clock = std::chrono::steady_clock;
constexpr double TARGET_RATIO = 1.2;
constexpr int DEFAULT_ROUNDS = 30;
// Exits at once whatever its arguments.
const chip_test::HarnelCommand INSTANT_UTILITY{"/bin/true", {}};

double micros(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

class NoDisplay : public bench::SilentDisplay, public chip_test::RadioStops {
 public:
  void do_stoptx() override {}
  void do_stoprx() override {}
  void set_rxtest_chan(int) override {}
};

// A bare utility start: the same program and arguments, no runner around it.
void bare_utility(const std::vector<std::string>& args) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  QStringList list;
  for (const auto& arg : args) list << QString::fromStdString(arg);
  process.start(QString::fromStdString(INSTANT_UTILITY.program), list);
  process.waitForFinished(-1);
}

// The utility calls and chip exchanges of one run of the suite, each done and timed alone.
double parts_micros(app_cmds::AppShell& shell, const chip_test::TestSuiteParser& suite) {
  const std::string board = suite.board();
  std::vector<std::vector<std::string>> calls;
  for (const char* area : {"sram", "rram", "flash"})
    for (const char* pattern : {"0x55", "0xaa"}) calls.push_back({"test", board, area, pattern});
  calls.push_back({"fwtest", board});
  calls.push_back({"reset", board});
  if (suite.get_reset_after_gpio()) calls.push_back({"reset", board});
  double total = 0;
  for (const auto& call : calls) total += micros([&] { bare_utility(call); });
  total += micros([&] { shell.reset_hci_buffers(); });
  total += micros([&] { shell.do_get_ate_tag(); });
  total += micros([&] { shell.do_gpio_self_test(suite.get_pin_list()); });
  total += micros([&] { shell.do_get_mcu_score(suite.get_mcu_clock_mhz(), suite.get_mcu_iterations()); });
  const std::string tx = "--chan " + std::to_string(suite.get_tx_channel()) + " --type 0 --rate 0 --pwr " +
                         std::to_string(suite.get_tx_pwr_idx()) + " --len 31" + (suite.get_tx_infinite() ? " --infinite" : "");
  total += micros([&] { shell.do_txtest(tx); });
  shell.do_stoptx();
  return total;
}


}  // namespace

int main(int argc, char** argv) {
  const int rounds = bench::count_option(argc, argv, "--rounds", DEFAULT_ROUNDS);
  // Diagnostic lines and the utility's output would flood the report.
  const int saved_err = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDERR_FILENO);

  chipsim::ChipConfig config;
  config.mcu_seconds_per_32_iterations = 0;  // the chip's benchmark time is not the runner's
  chipsim::VirtualChip chip(config);
  chip.start();
  TransportTimings transport;
  transport.open_settle_s = 0;
  app_cmds::EngineTimings engine_timings;
  engine_timings.reset_settle_s = 0;
  auto shell = std::make_shared<app_cmds::AppShell>(chip.port_path(), 460800, false, transport, engine_timings);
  const auto suite = chip_test::TestSuiteParser(SONDEL_EXAMPLES_DIR "/chip_test_suite.xml", nullptr);
  app_cmds::chip_used = chip_test::chip_family_for_platform(suite.platform());
  shell->build_argparsers();

  NoDisplay display;
  chip_test::ChipTestTimings no_waits;
  no_waits.wait = [](double) {};
  char scratch[] = "/tmp/bench_chip_test_XXXXXX";
  chip_test::ChipTest cycle(suite, std::make_unique<chip_test::HarnelUtil>(INSTANT_UTILITY), display, display, no_waits,
                            mkdtemp(scratch));

  std::vector<double> runs, parts;
  auto one_run = [&] {
    runs.push_back(micros([&] {
      cycle.do_start_chip_test(shell);
      cycle.wait_for_run();
    }));
    cycle.do_start_chip_test(shell);  // Stop: the log, outside the measurement
    shell->do_stoptx();
  };
  // The same procedures called on this thread: what the run thread and the cycle add.
  chip_test::HarnelUtil direct_utility(INSTANT_UTILITY);
  std::vector<double> direct;
  auto one_direct_run = [&] {
    chip_test::RunState state;
    direct.push_back(micros([&] {
      chip_test::ChipTestRunner(suite, direct_utility, display, no_waits, state).prepare_chip_test_cases(*shell);
    }));
    shell->do_stoptx();
  };
  // Interleaved, and in turns first, so a change in the machine's load reaches both sides alike.
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) one_run();
    parts.push_back(parts_micros(*shell, suite));
    one_direct_run();
    if (round % 2 == 1) one_run();
  }
  dup2(saved_err, STDERR_FILENO);
  close(null);

  const double run = median(runs), sum = median(parts), ratio = run / sum;
  std::printf("chip test run of the example suite, %d rounds, medians:\n", rounds);
  std::printf("  whole automatic run        %10.0f us\n", run);
  std::printf("  its parts done bare        %10.0f us  (9 utility starts + 5 engine operations)\n", sum);
  std::printf("  procedures on this thread  %10.0f us  (no run thread, no cycle)\n", median(direct));
  std::printf("run / parts = %.3f (target at most %.1f): %s\n", ratio, TARGET_RATIO,
              ratio <= TARGET_RATIO ? "met" : "missed");
  std::fflush(stdout);
  std::filesystem::remove_all(scratch);
  return 0;
}
