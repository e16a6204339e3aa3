// One chip test cycle of the example suite on one slot, then on eight slots at once, against
// virtual chips: the fixed waits at 0, a utility that takes 50 ms per call (a shell script that
// sleeps: the programming stand-in), and power verdicts from a measurement command that exits at
// once. Eight slots should take about as long as one: target at most 1.25x (so the station's
// throughput grows about 8x).
//
//   build/bench/bench_line [--rounds N]
// The last line gives the ratio of the medians and ends with "met" or "missed".
#include <sys/stat.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "silent_display.h"
#include "chip_test/suite_loading.h"
#include "chipsim/virtual_line.h"
#include "line/station.h"
#include "line/verdict_givers.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double TARGET_RATIO = 1.25;
constexpr int DEFAULT_ROUNDS = 3;
constexpr int LINE_SLOTS = 8;
constexpr const char* UTILITY_SCRIPT = "#!/bin/sh\nsleep 0.05\n";

std::string write_utility(const QTemporaryDir& dir) {
  const std::string path = dir.filePath("harnel_util").toStdString();
  std::ofstream(path) << UTILITY_SCRIPT;
  ::chmod(path.c_str(), 0755);
  return path;
}

// Wall time of one cycle on every slot of a fresh station over `slot_count` fresh virtual chips; the
// number of cycles that passed goes to `passed`.
double cycle_seconds(int slot_count, const line::LineSettings& settings, line::VerdictGiver& verdicts, int& passed) {
  chipsim::VirtualLine chips(slot_count, {});
  bench::SilentDisplay display;
  line::Station station(settings, chips.ports(), [&display](int) -> chip_test::ChipTestDisplay& { return display; });
  const auto start = Clock::now();
  const std::vector<line::CycleRecord> records = station.run_all(verdicts);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  passed = 0;
  for (const auto& record : records) passed += record.outcome == line::Outcome::PASS;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = DEFAULT_ROUNDS;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

  QTemporaryDir dir;
  const std::string suite_file = SONDEL_EXAMPLES_DIR "/chip_test_suite.xml";
  chip_test::TestSuiteParser suite(suite_file, nullptr);
  app_cmds::chip_used = chip_test::chip_family_for_platform(suite.platform());
  line::LineSettings settings{suite, line::SuiteIdentity::of(suite_file)};
  settings.utility = {write_utility(dir), {}};
  settings.chip_test.wait = [](double) {};
  settings.dir = dir.path().toStdString();
  line::MeasureVerdicts verdicts(line::MeasureCommand({"/bin/true", {}}), suite.board());

  std::vector<double> one, eight;
  int passed_one = 0, passed_eight = 0;
  {
    bench::QuietErrorStream quiet;
    for (int round = 0; round < rounds; ++round) {  // interleaved, so both see the same machine
      one.push_back(cycle_seconds(1, settings, verdicts, passed_one));
      eight.push_back(cycle_seconds(LINE_SLOTS, settings, verdicts, passed_eight));
    }
  }
  const double one_s = bench::median(one), eight_s = bench::median(eight);
  const double ratio = eight_s / one_s;
  std::cout << "example suite, fixed waits 0, utility 50 ms per call, instant measurement command; " << rounds
            << " rounds\n";
  std::cout << "1 slot:  median cycle " << one_s << " s (" << passed_one << " of 1 passed)\n";
  std::cout << LINE_SLOTS << " slots: median cycle " << eight_s << " s (" << passed_eight << " of " << LINE_SLOTS
            << " passed), throughput x" << LINE_SLOTS / ratio << "\n";
  std::cout << "ratio 8-slot / 1-slot wall time: " << ratio << " (target <= " << TARGET_RATIO << ") "
            << (ratio <= TARGET_RATIO ? "met" : "missed") << std::endl;
  return 0;
}
