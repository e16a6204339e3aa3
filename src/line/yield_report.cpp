/*
 * Builds yield figures from record lines, one JSON object per line: add_line and add_file feed the
 * counter, and report derives the totals. Blank lines are ignored, unparsable or non-record lines
 * count as skipped, and only PASS and FAIL records count toward yields. Per-serial first results,
 * per-test failure counts and cycle durations are kept alongside the counts, and report turns them
 * into first-pass yield, a failure ranking and a median cycle time.
 */
#include "line/yield_report.h"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <ostream>

#include "line/cycle_record.h"
#include "utility/atomic_file.h"

namespace line {

namespace {

using nlohmann::json;

std::string text_of(const json& object, const char* key) {
  return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string();
}

// Takes its copy by value so sorting leaves the caller's data alone; an empty list gives 0. For
// example, {4, 1, 3, 2} sorts to 1, 2, 3, 4, the middle index is 2 and the count is even, so the
// result is (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string percent(const PassCount& count) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << count.percent() << " % (" << count.passed << " of " << count.tested
       << ")";
  return text.str();
}

}  // namespace

void YieldCounter::add_line(const std::string& line) {
  // Whitespace-only lines, such as one left by a trailing newline, are neither records nor skipped
  // lines.
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  // Parsing with exceptions turned off (false) gives a discarded value on bad JSON instead of
  // throwing.
  const json object = json::parse(line, nullptr, false);
  if (object.is_discarded() || !is_cycle_record(object)) {
    ++counts_.skipped_lines;
    return;
  }
  ++counts_.records;
  if (object.contains("duration_s") && object["duration_s"].is_number()) durations_.push_back(object["duration_s"]);
  const Outcome outcome = *outcome_from_text(object["outcome"].get<std::string>());
  if (outcome == Outcome::ERROR) ++counts_.station_faults;
  if (outcome == Outcome::ABORTED) ++counts_.aborted;
  if (outcome != Outcome::PASS && outcome != Outcome::FAIL) return;  // no verdict on the device

  const bool passed = outcome == Outcome::PASS;
  // Each PASS or FAIL counts once overall, once for its slot and once for its board; a record
  // without a board text counts under the empty name.
  for (PassCount* count : {&counts_.all_cycles, &counts_.per_slot[object["slot"].get<int>()],
                           &counts_.per_board[text_of(object, "board")]}) {
    ++count->tested;
    count->passed += passed;
  }
  // A device's first cycle is its earliest start, whatever order the files are read in; the
  // times are ISO 8601 UTC text, so they compare as text.
  const std::string start = text_of(object, "start");
  const auto [known, inserted] = first_result_.try_emplace(object["serial"].get<std::string>(), start, passed);
  // A record read later with an earlier start replaces the kept first result; an equal start keeps
  // the one read first.
  if (!inserted && start < known->second.first) known->second = {start, passed};
  if (!object.contains("tests") || !object["tests"].is_array()) return;
  for (const json& test : object["tests"])
    if (test.is_object() && text_of(test, "outcome") == "FAIL") ++failures_[text_of(test, "name")];
}

std::string YieldCounter::add_file(const std::string& path) {
  // A FIFO would hold the report until someone wrote to it.
  if (const auto refused = atomic_file::not_a_regular_file(path)) return "cannot read " + path + ": " + *refused;
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path;
  std::string line;
  while (std::getline(in, line)) add_line(line);
  // Lines read before a read error stay counted; only bad() reports the error, since reaching the
  // end of the file also sets fail.
  return in.bad() ? "cannot read " + path : std::string();
}

YieldReport YieldCounter::report() const {
  YieldReport report = counts_;
  for (const auto& [serial, first] : first_result_) {
    const bool passed = first.second;
    ++report.first_pass.tested;
    report.first_pass.passed += passed;
  }
  report.failures_per_test.assign(failures_.begin(), failures_.end());
  // The stable sort keeps names in the map's alphabetical order among tests with equal failure
  // counts.
  std::stable_sort(report.failures_per_test.begin(), report.failures_per_test.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  report.median_cycle_s = median(durations_);
  return report;
}

void print_yield(const YieldReport& report, std::ostream& out) {
  out << "records: " << report.records << " (" << report.all_cycles.tested << " with a device verdict, "
      << report.station_faults << " station faults, " << report.aborted << " aborted), lines skipped: "
      << report.skipped_lines << "\n";
  out << "first-pass yield: " << percent(report.first_pass) << " of devices\n";
  out << "failures per test:" << (report.failures_per_test.empty() ? " none" : "") << "\n";
  for (const auto& [name, count] : report.failures_per_test) out << "  " << std::left << std::setw(24) << name << count << "\n";
  out << "yield per slot:\n";
  for (const auto& [slot, count] : report.per_slot) out << "  slot " << std::left << std::setw(19) << slot << percent(count) << "\n";
  out << "yield per board:\n";
  for (const auto& [board, count] : report.per_board)
    out << "  " << std::left << std::setw(24) << (board.empty() ? "(none)" : board) << percent(count) << "\n";
  out << "median cycle time: " << std::fixed << std::setprecision(3) << report.median_cycle_s << " s\n";
}

}  // namespace line
