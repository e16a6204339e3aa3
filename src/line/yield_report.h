#pragma once
// Yield figures from record files: first-pass yield, failures per test, yield per slot and per
// board, and the median cycle time. A line that is torn or not a cycle record is counted and
// skipped.
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace line {

struct PassCount {
  int tested = 0;
  int passed = 0;
  double percent() const { return tested ? 100.0 * passed / tested : 0.0; }
};

struct YieldReport {
  int records = 0;        // cycle records read
  int skipped_lines = 0;  // torn or foreign lines
  int station_faults = 0; // ERROR cycles
  int aborted = 0;
  PassCount first_pass;   // per device (serial number): did its earliest PASS/FAIL cycle pass
  PassCount all_cycles;   // every PASS/FAIL cycle
  std::vector<std::pair<std::string, int>> failures_per_test;  // most first, then by name
  std::map<int, PassCount> per_slot;
  std::map<std::string, PassCount> per_board;
  double median_cycle_s = 0;  // over every record with a duration
};

class YieldCounter {
 public:
  void add_line(const std::string& line);
  // Nothing on success, else why the file cannot be read.
  std::string add_file(const std::string& path);
  YieldReport report() const;

 private:
  YieldReport counts_;
  std::map<std::string, std::pair<std::string, bool>> first_result_;  // serial -> start, passed of its first cycle
  std::map<std::string, int> failures_;
  std::vector<double> durations_;
};

void print_yield(const YieldReport& report, std::ostream& out);

}  // namespace line
