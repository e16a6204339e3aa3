#pragma once
// Journal lines for the records tests, written by the line's own record writer, and a scratch
// folder to run sondel in.
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "line/cycle_record.h"
#include "line/line_support.h"
#include "support/run_sondel.h"

struct CycleSketch {
  int slot;
  std::string serial;
  line::Outcome outcome;
  int start_s;  // after a fixed instant
  double mcu_score = 220;
  std::string board = "evk";
  bool gpio_fails = false;
  bool sram_fails = false;
  long long epoch_s = 1797462000;  // 2026-12-16T23:00:00Z
};

inline line::CycleRecord record_of(const CycleSketch& sketch) {
  using namespace std::chrono;
  line::CycleRecord record;
  record.slot = sketch.slot;
  record.port = "/dev/ttyUSB" + std::to_string(sketch.slot - 1);
  record.serial = sketch.serial;
  record.outcome = sketch.outcome;
  record.board = sketch.board;
  record.platform = "QV-D";
  record.suite = {"suite.xml", "ab12"};
  record.start = system_clock::time_point(seconds(sketch.epoch_s + sketch.start_s));
  record.end = record.start + milliseconds(20000 + 100 * sketch.slot + sketch.start_s % 7);
  if (sketch.outcome == line::Outcome::ERROR) {
    record.error = "port not opened";
    return record;
  }
  auto test = [](const char* name, bool passed) {
    line::Measurement m;
    m.name = name;
    m.outcome = passed ? line::TestOutcome::PASS : line::TestOutcome::FAIL;
    return m;
  };
  record.tests.push_back(test("sram 0x55", !sketch.sram_fails));
  record.tests.push_back(test("gpio", !sketch.gpio_fails));
  line::Measurement mcu = test("mcu_score", sketch.mcu_score >= 200 && sketch.mcu_score <= 240);
  mcu.value = sketch.mcu_score;
  mcu.low = 200;
  mcu.high = 240;
  record.tests.push_back(mcu);
  line::Measurement current = test("tx_current", true);
  current.value = 5.0 + sketch.slot * 0.01;
  current.unit = "mA";
  current.source = "instrument";
  record.tests.push_back(current);
  return record;
}

// The lines as this station writes them; with `station`, as that station would.
inline std::string journal_of(const std::vector<CycleSketch>& sketches, const std::string& station = "") {
  std::string text;
  for (const CycleSketch& sketch : sketches) {
    std::string line = line::record_line(record_of(sketch));
    if (!station.empty()) {
      nlohmann::ordered_json object = nlohmann::ordered_json::parse(line);
      object["station"] = station;
      line = object.dump() + "\n";
    }
    text += line;
  }
  return text;
}

// A scratch folder with the line tests' suite, utility and measurement command, to run sondel in.
class RecordsScratch : public Scratch {
 public:
  RecordsScratch() {
    write("suite.xml", LINE_SUITE_XML);
    line_environment_ = "SONDEL_FIXED_WAIT_SCALE=0 SONDEL_HARNEL_UTIL=" + quote(script("util", "exit 0")) +
                        " SONDEL_MEASURE=" + quote(script("measure", "echo '1.5 mA'"));
  }
  std::string at(const std::string& name) const { return (path() / name).string(); }
  // sondel run in this folder, with environment words (NAME=value ...) before it.
  RunResult sondel(const std::vector<std::string>& args, const std::string& environment = "") const {
    return run_sondel(args, "", "cd " + quote(path().string()) + " && " + (environment.empty() ? "" : "env " + environment + " "));
  }
  // A headless line run: `--chip-test suite.xml` and these words.
  RunResult line_run(std::vector<std::string> args, const std::string& environment = "") const {
    args.insert(args.begin(), {"--chip-test", "suite.xml"});
    return sondel(args, line_environment_ + " " + environment);
  }

 private:
  std::string line_environment_;
};
