/*
 * Computes the line's yield and measurement figures from the cycles and measurements tables with a
 * fixed set of SQL statements, and prints them. Every statement starts from the same filter, bound
 * to Filters::values() as $1 to $6, and numbers any extra parameters from $7. line_figures runs
 * the statements in turn on one Database to fill a LineFigures, which print_line_figures writes as
 * text columns. Values come back as text and are turned into numbers here, with NULL read as zero.
 */
#include "records/line_figures.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <ostream>
#include <regex>
#include <sstream>

namespace records {

namespace {

const std::string FILTER = FILTER_SQL;
// Restricts to cycles with a verdict, which leaves ERROR and ABORTED cycles out of the yield
// figures.
const std::string VERDICT = " AND c.outcome IN ('PASS', 'FAIL') ";
const std::string PASSED = "sum(CASE WHEN c.outcome = 'PASS' THEN 1 ELSE 0 END)";

// Gives one row: all cycles, ERROR cycles, ABORTED cycles, and cycles with a duration, the last of
// which is used to find the median.
const std::string COUNTS_SQL = "SELECT count(*), sum(CASE WHEN c.outcome = 'ERROR' THEN 1 ELSE 0 END),"
                               " sum(CASE WHEN c.outcome = 'ABORTED' THEN 1 ELSE 0 END),"
                               " count(c.duration_s) FROM cycles c WHERE" + FILTER;
// A device's first cycle with a verdict decides its first-pass yield.
const std::string FIRST_PASS_SQL = "SELECT count(*), " + PASSED + " FROM cycles c WHERE" + FILTER + FIRST_CYCLE_SQL;
// Counts failed measurements per name, only in cycles that ended PASS or FAIL.
const std::string FAILURES_SQL = "SELECT m.name, count(*) FROM measurements m JOIN cycles c ON c.cycle_id = m.cycle_id WHERE" +
                                 FILTER + VERDICT + " AND m.outcome = 'FAIL' GROUP BY m.name";
// Returns $7 values starting at position $8 of the sorted durations; median_duration chooses both
// numbers.
const std::string MEDIAN_SQL = "SELECT c.duration_s FROM cycles c WHERE" + FILTER +
                               " AND c.duration_s IS NOT NULL ORDER BY c.duration_s LIMIT $7 OFFSET $8";
// Per name and limits: the count, the mean, and the spread from values centred on the mean and
// scaled by the widest distance from it. A sum of squares of raw values loses every digit of a
// spread of 2 Hz around 2.4 GHz, and overflows with one value of 1e200; centred and scaled,
// each square is at most 1. The mean is a plain sum over the count: PostgreSQL's avg() keeps a
// sum of squares of its own, which overflows just the same.
const std::string MEASUREMENTS_SQL =
    "SELECT g.name, g.low, g.high, max(g.unit), count(*), max(g.mean), max(g.scale),"
    " sum(((g.value - g.mean) / g.scale) * ((g.value - g.mean) / g.scale))"
    " FROM (SELECT w.name, w.low, w.high, w.unit, w.value, w.mean,"
    " NULLIF(CASE WHEN w.top - w.mean > w.mean - w.bottom THEN w.top - w.mean ELSE w.mean - w.bottom END, 0) AS scale"
    " FROM (SELECT m.name, m.low, m.high, m.unit, m.value, sum(m.value) OVER k / count(m.value) OVER k AS mean,"
    " min(m.value) OVER k AS bottom, max(m.value) OVER k AS top"
    " FROM measurements m JOIN cycles c ON c.cycle_id = m.cycle_id WHERE" + FILTER +
    " AND m.value IS NOT NULL AND (m.low IS NOT NULL OR m.high IS NOT NULL) AND ($7 = 'any' OR m.name = $8)"
    " WINDOW k AS (PARTITION BY m.name, m.low, m.high)) w) g"
    " GROUP BY g.name, g.low, g.high ORDER BY g.name, g.low, g.high";

// Groups the cycles with a verdict by the given column, with each group's count and passes.
std::string per_sql(const char* column) {
  return std::string("SELECT c.") + column + ", count(*), " + PASSED + " FROM cycles c WHERE" + FILTER + VERDICT +
         " GROUP BY c." + column;
}
const std::string PER_SLOT_SQL = per_sql("slot"), PER_STATION_SQL = per_sql("station"), PER_BOARD_SQL = per_sql("board");

// NULL reads as zero, while non-numeric text makes stoll or stod throw.
long long integer(const Value& value) { return value ? std::stoll(*value) : 0; }
double number(const Value& value) { return value ? std::stod(*value) : 0.0; }
std::optional<double> maybe_number(const Value& value) { return value ? std::optional<double>(std::stod(*value)) : std::nullopt; }

// Appends the extra parameters after the six filter values, such as the $7 and $8 of MEDIAN_SQL.
std::vector<Value> with(std::vector<Value> values, std::initializer_list<Value> more) {
  values.insert(values.end(), more);
  return values;
}

template <typename Key, typename Convert>
std::map<Key, line::PassCount> pass_counts(Database& database, const std::string& sql, const Filters& filters, Convert key) {
  std::map<Key, line::PassCount> counts;
  // A NULL group key reaches `key` as an empty string; columns 1 and 2 hold the count and the
  // passes.
  for (const Row& row : database.run(sql, filters.values()))
    counts[key(row[0].value_or(""))] = {int(integer(row[1])), int(integer(row[2]))};
  return counts;
}

double median_duration(Database& database, const Filters& filters, long long with_duration) {
  if (with_duration == 0) return 0;
  // With 5 durations this asks for 1 value at offset 2, the third; with 4 it asks for 2 values at
  // offset 1, and they are averaged.
  const long long middle_pair = 2 - with_duration % 2;  // two middle values when the count is even
  const Rows rows = database.run(MEDIAN_SQL, with(filters.values(), {std::to_string(middle_pair), std::to_string((with_duration - 1) / 2)}));
  double sum = 0;
  for (const Row& row : rows) sum += number(row[0]);
  // No rows gives 0 rather than a division by zero.
  return rows.empty() ? 0 : sum / double(rows.size());
}

std::string percent(const line::PassCount& count) {
  std::ostringstream text;
  // Writes the percentage to one decimal, then the passed and tested counts, as in "(7 of 8)".
  text << std::fixed << std::setprecision(1) << count.percent() << " % (" << count.passed << " of " << count.tested << ")";
  return text.str();
}

// Padded to its column, and never touching the next one however long it is.
std::string cell(const std::string& text, size_t width) { return text + std::string(text.size() < width ? width - text.size() : 1, ' '); }

// Fixed decimals while they fit a line; beyond, the exponent form.
std::string figure_text(double value, int decimals) {
  std::ostringstream text;
  // Values below 1e12 in magnitude use fixed notation with the given decimals; larger values, and
  // NaN, take six significant digits.
  if (std::fabs(value) < 1e12) text << std::fixed << std::setprecision(decimals) << value;
  else text << std::setprecision(6) << value;
  return text.str();
}

std::string limit_text(const std::optional<double>& limit) {
  if (!limit) return "-";
  std::ostringstream text;
  text << std::setprecision(12) << *limit;  // a carrier's limits in Hz keep every digit
  return text.str();
}

}  // namespace

std::optional<std::string> canonical_time(const std::string& text) {
  // Accepts a date alone, or with hours and minutes, optional seconds, an optional fraction of
  // which only the first three digits are kept, and an optional Z; a T or a space separates the
  // date from the time.
  static const std::regex FORM(R"((\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3})\d*)?)?)?Z?)");
  std::smatch parts;
  if (!std::regex_match(text, parts, FORM)) return std::nullopt;
  auto field = [&](int i) { return parts[i].matched ? std::stoi(parts[i].str()) : 0; };
  std::tm when{};
  when.tm_year = field(1) - 1900;
  when.tm_mon = field(2) - 1;
  when.tm_mday = field(3);
  when.tm_hour = field(4);
  when.tm_min = field(5);
  when.tm_sec = field(6);
  const std::tm asked = when;
  timegm(&when);  // normalises: a day or an hour out of range shows as a changed field
  // A second of 60 also rolls over here and is refused.
  if (when.tm_year != asked.tm_year || when.tm_mon != asked.tm_mon || when.tm_mday != asked.tm_mday ||
      when.tm_hour != asked.tm_hour || when.tm_min != asked.tm_min || when.tm_sec != asked.tm_sec)
    return std::nullopt;
  std::string millis = parts[7].matched ? parts[7].str() : "";
  // A fraction of 5 becomes 500 and no fraction gives 000, so the output always carries three
  // digits of milliseconds.
  millis.resize(3, '0');
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%sZ", field(1), field(2), field(3), field(4), field(5),
                field(6), millis.c_str());
  return out;
}

std::string time_text(std::chrono::system_clock::time_point when) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  // Takes whole seconds from the millisecond count; the remainder gives the milliseconds,
  // truncated rather than rounded.
  const std::time_t seconds = std::time_t(millis / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec, int(millis % 1000));
  return out;
}

std::vector<Value> Filters::values() const {
  // The order fixes $1 to $6: since, until, then a mode and a value for the station and for the
  // board; "one" or "any" says whether a value was given, and the value is empty when none was.
  return {since, until, station ? "one" : "any", station.value_or(""), board ? "one" : "any", board.value_or("")};
}

std::optional<double> process_capability(double mean, double stddev, std::optional<double> low, std::optional<double> high) {
  // There is no figure without a positive deviation (NaN fails this test too) or without at least
  // one limit.
  if (!(stddev > 0) || (!low && !high)) return std::nullopt;
  double cpk = INFINITY;
  if (high) cpk = std::min(cpk, (*high - mean) / (3 * stddev));
  // The nearer limit decides: mean 10, deviation 1, high 16 and low 7 give 2 and 1, so Cpk is 1.
  if (low) cpk = std::min(cpk, (mean - *low) / (3 * stddev));
  return cpk;
}

void fill_moments(MeasurementFigures& figures, long long count, double mean, double scale, double scaled_squares) {
  figures.count = count;
  // Count 0 leaves the mean, the deviation and Cpk as they were.
  if (count == 0) return;
  figures.mean = mean;
  // This is the sample deviation over n - 1, and max keeps a sum that rounding pushed slightly
  // below zero from reaching sqrt; one value gives 0 and no Cpk.
  figures.stddev = count > 1 ? scale * std::sqrt(std::max(scaled_squares, 0.0) / double(count - 1)) : 0;
  // This reads figures.low and figures.high, so the caller must set them before this call.
  figures.cpk = count > 1 ? process_capability(figures.mean, figures.stddev, figures.low, figures.high) : std::nullopt;
}

line::PassCount first_pass_yield(Database& database, const Filters& filters) {
  const Rows rows = database.run(FIRST_PASS_SQL, filters.values());
  // An aggregate query always gives one row; with no cycles the sum is NULL and reads as 0.
  return {int(integer(rows.at(0)[0])), int(integer(rows.at(0)[1]))};
}

std::vector<std::pair<std::string, int>> failures_per_test(Database& database, const Filters& filters) {
  std::vector<std::pair<std::string, int>> failures;
  for (const Row& row : database.run(FAILURES_SQL, filters.values())) failures.emplace_back(row[0].value_or(""), int(integer(row[1])));
  // Most first, then by name in byte order, whatever the engine's collation.
  std::sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  return failures;
}

std::vector<MeasurementFigures> measurement_figures(Database& database, const Filters& filters,
                                                    const std::optional<std::string>& name) {
  std::vector<MeasurementFigures> all;
  // "one" with the name keeps only that measurement; "any" keeps every name.
  for (const Row& row : database.run(MEASUREMENTS_SQL, with(filters.values(), {name ? "one" : "any", name.value_or("")}))) {
    MeasurementFigures figures;
    figures.name = row[0].value_or("");
    figures.low = maybe_number(row[1]);
    figures.high = maybe_number(row[2]);
    figures.unit = row[3].value_or("");
    // Values 2 and 4 under one name and limits give mean 3, scale 1 and scaled squares 2, so the
    // deviation is sqrt(2); when all values are equal the scale is NULL, so is the sum, and the
    // deviation comes out 0.
    fill_moments(figures, integer(row[4]), number(row[5]), number(row[6]), number(row[7]));
    all.push_back(std::move(figures));
  }
  return all;
}

LineFigures line_figures(Database& database, const Filters& filters) {
  LineFigures figures;
  line::YieldReport& yield = figures.yield;
  const Row counts = database.run(COUNTS_SQL, filters.values()).at(0);
  yield.records = int(integer(counts[0]));
  yield.station_faults = int(integer(counts[1]));
  yield.aborted = int(integer(counts[2]));
  yield.first_pass = first_pass_yield(database, filters);
  yield.failures_per_test = failures_per_test(database, filters);
  // Slots come back as text and are parsed to integers, while boards and stations stay text; the
  // std::map keeps each set sorted by key.
  yield.per_slot = pass_counts<int>(database, PER_SLOT_SQL, filters, [](const std::string& v) { return std::stoi(v); });
  yield.per_board = pass_counts<std::string>(database, PER_BOARD_SQL, filters, [](const std::string& v) { return v; });
  figures.per_station = pass_counts<std::string>(database, PER_STATION_SQL, filters, [](const std::string& v) { return v; });
  // The all-cycles count is the sum of the per-slot counts rather than a query of its own.
  for (const auto& [slot, count] : yield.per_slot) {
    yield.all_cycles.tested += count.tested;
    yield.all_cycles.passed += count.passed;
  }
  // counts[3] is the number of cycles with a duration, which locates the middle value.
  yield.median_cycle_s = median_duration(database, filters, integer(counts[3]));
  figures.measurements = measurement_figures(database, filters);
  return figures;
}

void print_line_figures(const LineFigures& figures, std::ostream& out) {
  line::print_yield(figures.yield, out);
  out << "yield per station:\n";
  for (const auto& [station, count] : figures.per_station) out << "  " << std::left << std::setw(24) << station << percent(count) << "\n";
  out << "measurements with limits:" << (figures.measurements.empty() ? " none" : "") << "\n";
  // With no measurements, only the heading line is written.
  if (figures.measurements.empty()) return;
  out << "  " << cell("name", 20) << cell("low", 10) << cell("high", 10) << cell("count", 9) << cell("mean", 12)
      << cell("std dev", 12) << "Cpk\n";
  for (const MeasurementFigures& m : figures.measurements) {
    // Limits keep up to 12 significant digits, the mean and deviation four decimals and Cpk three,
    // with a dash when Cpk is absent.
    out << "  " << cell(m.name, 20) << cell(limit_text(m.low), 10) << cell(limit_text(m.high), 10)
        << cell(std::to_string(m.count), 9) << cell(figure_text(m.mean, 4), 12) << cell(figure_text(m.stddev, 4), 12)
        << (m.cpk ? figure_text(*m.cpk, 3) : "-") << (m.unit.empty() ? "" : "  (" + m.unit + ")") << "\n";
  }
}

}  // namespace records
