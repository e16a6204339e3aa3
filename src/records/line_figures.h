#pragma once
// The line's figures computed by the database engine over the stored cycles: first-pass yield,
// failures per test, yield per station, slot and board, the median cycle time, and for every
// measurement with limits its count, mean, standard deviation and Cpk.
#include <chrono>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "line/yield_report.h"
#include "records/database.h"

namespace records {

// ISO 8601 in UTC ("2026-12-16", "2026-12-16T23:01", "2026-12-16 23:01:02.5Z", ...) in the form
// the records keep: "2026-12-16T23:01:02.500Z". Nothing when the text is not such a time.
std::optional<std::string> canonical_time(const std::string& text);
std::string time_text(std::chrono::system_clock::time_point when);

struct Filters {
  std::string since = "1970-01-01T00:00:00.000Z";  // start at or after
  std::string until = "9999-12-31T23:59:59.999Z";  // start before
  std::optional<std::string> station, board;
  // The values of the numbered parameters $1 to $6 that FILTER_SQL uses.
  std::vector<Value> values() const;
};
// A condition on the cycles, aliased `c`, with the filters as parameters $1 to $6.
inline constexpr const char* FILTER_SQL =
    " c.start_time >= $1 AND c.start_time < $2 AND ($3 = 'any' OR c.station = $4) AND ($5 = 'any' OR c.board = $6) ";

// Of the cycles `c` with a verdict, those that are their device's first in the whole database:
// a device first tested before a window and retested in it is not a first pass of the window.
inline constexpr const char* FIRST_CYCLE_SQL =
    " AND c.outcome IN ('PASS', 'FAIL') AND NOT EXISTS (SELECT 1 FROM cycles e WHERE e.serial = c.serial"
    " AND e.outcome IN ('PASS', 'FAIL') AND (e.start_time < c.start_time OR (e.start_time = c.start_time AND e.cycle_id < c.cycle_id))) ";

struct MeasurementFigures {
  std::string name, unit;
  std::optional<double> low, high;
  long long count = 0;
  double mean = 0, stddev = 0;
  std::optional<double> cpk;  // needs two values with a spread and at least one limit
};
std::optional<double> process_capability(double mean, double stddev, std::optional<double> low, std::optional<double> high);
// The count, the mean and the sum of ((value - mean) / scale)², as the engine gives them, into
// the figures.
void fill_moments(MeasurementFigures& figures, long long count, double mean, double scale, double scaled_squares);

struct LineFigures {
  line::YieldReport yield;
  std::map<std::string, line::PassCount> per_station;
  std::vector<MeasurementFigures> measurements;
};

line::PassCount first_pass_yield(Database& database, const Filters& filters);
std::vector<std::pair<std::string, int>> failures_per_test(Database& database, const Filters& filters);
// Measurements with limits, per name and limits; `name` narrows to one.
std::vector<MeasurementFigures> measurement_figures(Database& database, const Filters& filters,
                                                    const std::optional<std::string>& name = std::nullopt);
LineFigures line_figures(Database& database, const Filters& filters);
// The yield report as `--yield FILE` prints it, then the figures only the database gives.
void print_line_figures(const LineFigures& figures, std::ostream& out);

}  // namespace records
