/*
 * Turns the records database into the dashboard's JSON figures. SQL text for each engine is put
 * together once from dialect fragments and the shared filter clause. Each figure runs its query
 * with the filter values first; extra values appended after them are numbered from $7, so the
 * filter clause takes $1 to $6. Rows come back as optional text, and `integer` and `number` read a
 * NULL as zero.
 */
#include "dashboard/dashboard_queries.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace dashboard {

namespace {

using nlohmann::json;
using records::Database;
using records::Engine;
using records::Filters;
using records::Row;
using records::Value;

const std::string FILTER = records::FILTER_SQL;
// Keeps only cycles that ended in a verdict, so the per-slot counts, and the per-station totals
// summed from them, leave out every other outcome.
const std::string VERDICT = " AND c.outcome IN ('PASS', 'FAIL') ";
const std::string PASSED = "sum(CASE WHEN c.outcome = 'PASS' THEN 1 ELSE 0 END)";

// What the two engines write differently: PostgreSQL keeps instants, SQLite the records' text.
struct DialectSql {
  const char* start_hour;   // of `c.start_time`, as "2026-12-16T23:00"
  const char* start_text;   // `c.start_time` in the records' form
  const char* last_end;     // max(c.end_time) in the records' form
  const char* bucket;       // the histogram bin (1 to $9) of m.value between $7 and $8
};
constexpr DialectSql POSTGRES_SQL{
    "to_char(c.start_time, 'YYYY-MM-DD\"T\"HH24:00')", "to_char(c.start_time, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')",
    "to_char(max(c.end_time), 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')",
    "width_bucket(m.value, CAST($7 AS DOUBLE PRECISION), CAST($8 AS DOUBLE PRECISION), CAST($9 AS INTEGER))"};
// The bin is found by arithmetic rather than width_bucket. With $7 = 0, $8 = 10 and $9 = 20, a
// value of 0 falls in bin 1, 4.9 in bin 10, and 10 in bin 21; the caller clamps bin 21 into bin
// 20, as it does PostgreSQL's bins+1.
constexpr DialectSql SQLITE_SQL{"substr(c.start_time, 1, 13) || ':00'", "c.start_time", "max(c.end_time)",
                                "CAST((m.value - $7) * $9 / ($8 - $7) AS INTEGER) + 1"};

// Queries per engine, built once from the constants above (never from request text).
struct Queries {
  std::string hourly, per_slot, cycles, stations, value_range, histogram;
  // Only the hourly query adds records::FIRST_CYCLE_SQL. The cycles query orders by cycle_id after
  // start_time, so cycles that start at the same instant still come back in a fixed order.
  explicit Queries(const DialectSql& sql)
      : hourly(std::string("SELECT ") + sql.start_hour + ", count(*), " + PASSED + " FROM cycles c WHERE" + FILTER +
               records::FIRST_CYCLE_SQL + " GROUP BY 1 ORDER BY 1"),
        per_slot("SELECT c.station, c.slot, count(*), " + PASSED + " FROM cycles c WHERE" + FILTER + VERDICT +
                 " GROUP BY c.station, c.slot ORDER BY c.station, c.slot"),
        cycles(std::string("SELECT c.station, c.slot, c.serial, c.outcome, ") + sql.start_text +
               ", c.duration_s, c.error, c.board FROM cycles c WHERE" + FILTER + " ORDER BY c.start_time DESC, c.cycle_id DESC LIMIT $7"),
        stations(std::string("SELECT c.station, ") + sql.last_end + ", count(*) FROM cycles c GROUP BY c.station ORDER BY c.station"),
        value_range("SELECT count(m.value), min(m.value), max(m.value) FROM measurements m JOIN cycles c ON c.cycle_id ="
                    " m.cycle_id WHERE" + FILTER + " AND m.name = $7 AND m.value IS NOT NULL"),
        histogram(std::string("SELECT ") + sql.bucket + ", count(*) FROM measurements m JOIN cycles c ON c.cycle_id ="
                  " m.cycle_id WHERE" + FILTER + " AND m.name = $10 AND m.value IS NOT NULL GROUP BY 1") {}
};
// Both sets are built on the first call; a function-local static is initialised once, even when
// several threads call at the same time.
const Queries& queries(const Database& database) {
  static const Queries postgres(POSTGRES_SQL), sqlite(SQLITE_SQL);
  return database.engine() == Engine::POSTGRESQL ? postgres : sqlite;
}

// std::stoll and std::stod throw on text that is not a number, and only a NULL becomes zero.
long long integer(const Value& value) { return value ? std::stoll(*value) : 0; }
double number(const Value& value) { return value ? std::stod(*value) : 0.0; }

// Takes the filter values by copy and appends the extra parameters in the order of their $
// numbers.
std::vector<Value> with(std::vector<Value> values, std::initializer_list<Value> more) {
  values.insert(values.end(), more);
  return values;
}

json pass_json(long long tested, long long passed) {
  // The percent is rounded to one decimal: 2 passed of 3 gives round(666.67) / 10 = 66.7. With
  // nothing tested it is 0.0, not a division by zero.
  return {{"tested", tested}, {"passed", passed}, {"percent", tested ? std::round(1000.0 * double(passed) / double(tested)) / 10 : 0.0}};
}

json optional_number(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

// Accepts only the full "YYYY-MM-DDTHH:MM:SS.mmmZ" form that both dialects' start_text and
// last_end produce. A text missing any of the seven fields yields nothing. timegm reads the fields
// as UTC.
std::optional<Clock::time_point> time_of(const std::string& canonical) {
  std::tm when{};
  int millis = 0;
  if (std::sscanf(canonical.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &when.tm_year, &when.tm_mon, &when.tm_mday, &when.tm_hour,
                  &when.tm_min, &when.tm_sec, &millis) != 7)
    return std::nullopt;
  when.tm_year -= 1900;
  when.tm_mon -= 1;
  return Clock::from_time_t(timegm(&when)) + std::chrono::milliseconds(millis);
}

}  // namespace

json yield_json(Database& database, const Filters& filters) {
  const line::PassCount first = records::first_pass_yield(database, filters);
  json result{{"since", filters.since}, {"until", filters.until}, {"first_pass", pass_json(first.tested, first.passed)}};
  json& hourly = result["hourly"] = json::array();
  for (const Row& row : database.run(queries(database).hourly, filters.values()))
    hourly.push_back({{"hour", row[0].value_or("")}, {"first_pass", pass_json(integer(row[1]), integer(row[2]))}});
  json& per_slot = result["per_slot"] = json::array();
  // A std::map, so the per-station list comes out sorted by station name and each station's totals
  // are the sum of its slots.
  std::map<std::string, std::pair<long long, long long>> per_station;
  for (const Row& row : database.run(queries(database).per_slot, filters.values())) {
    const std::string station = row[0].value_or("");
    per_slot.push_back({{"station", station}, {"slot", integer(row[1])}, {"cycles", pass_json(integer(row[2]), integer(row[3]))}});
    per_station[station].first += integer(row[2]);
    per_station[station].second += integer(row[3]);
  }
  json& stations = result["per_station"] = json::array();
  for (const auto& [station, counts] : per_station)
    stations.push_back({{"station", station}, {"cycles", pass_json(counts.first, counts.second)}});
  return result;
}

json pareto_json(Database& database, const Filters& filters) {
  json failures = json::array();
  for (const auto& [name, count] : records::failures_per_test(database, filters)) failures.push_back({{"name", name}, {"failures", count}});
  return failures;
}

json cycles_json(Database& database, const Filters& filters, int limit) {
  json cycles = json::array();
  // The limit is passed as text in $7, after the six filter values.
  for (const Row& row : database.run(queries(database).cycles, with(filters.values(), {std::to_string(limit)})))
    cycles.push_back({{"station", row[0].value_or("")}, {"slot", integer(row[1])}, {"serial", row[2].value_or("")},
                      {"outcome", row[3].value_or("")}, {"start", row[4].value_or("")},
                      {"duration_s", row[5] ? json(number(row[5])) : json(nullptr)}, {"error", row[6].value_or("")},
                      {"board", row[7].value_or("")}});
  return cycles;
}

json stations_json(Database& database, Clock::time_point now, std::chrono::seconds stale_after) {
  json stations = json::array();
  for (const Row& row : database.run(queries(database).stations)) {
    const std::string last = row[1].value_or("");
    const auto when = time_of(last);
    // When the last record cannot be parsed, seconds_since is -1 and the station is marked stale.
    const long long quiet_s = when ? std::chrono::duration_cast<std::chrono::seconds>(now - *when).count() : -1;
    stations.push_back({{"station", row[0].value_or("")}, {"last_record", last}, {"seconds_since", quiet_s},
                        {"stale", !when || quiet_s > stale_after.count()}, {"cycles", integer(row[2])}});
  }
  return stations;
}

json measurements_json(Database& database, const Filters& filters) {
  json all = json::array();
  for (const records::MeasurementFigures& m : records::measurement_figures(database, filters))
    all.push_back({{"name", m.name}, {"unit", m.unit}, {"low", optional_number(m.low)}, {"high", optional_number(m.high)},
                   {"count", m.count}, {"mean", m.mean}, {"stddev", m.stddev}, {"cpk", optional_number(m.cpk)}});
  return all;
}

std::optional<json> measurement_json(Database& database, const Filters& filters, const std::string& name, int bins) {
  const Row range = database.run(queries(database).value_range, with(filters.values(), {name})).at(0);
  const auto figures = records::measurement_figures(database, filters, name);
  // An empty window triggers a second count with a default-built Filters; nothing is returned only
  // when that count is also zero.
  if (integer(range[0]) == 0 && figures.empty()) {
    // A name that exists outside the window is an empty figure, not a missing one.
    const Filters everything;
    if (integer(database.run(queries(database).value_range, with(everything.values(), {name})).at(0)[0]) == 0) return std::nullopt;
  }
  // Mean, spread and Cpk against the limits most values were measured against; the histogram
  // shows every value.
  const records::MeasurementFigures* main = nullptr;
  // The figure with the most values wins; on a tie the first one listed is kept.
  for (const auto& m : figures)
    if (!main || m.count > main->count) main = &m;
  json result{{"name", name}, {"count", integer(range[0])}};
  if (main)
    result.update({{"figures_count", main->count}, {"unit", main->unit}, {"low", optional_number(main->low)}, {"high", optional_number(main->high)},
                   {"mean", main->mean}, {"stddev", main->stddev}, {"cpk", optional_number(main->cpk)}});
  // The histogram range spans both the values and the main figure's limits. When every value is
  // 3.0 and there are no limits, the range becomes 3 to 4 so the edges stay distinct.
  double low = number(range[1]), high = number(range[2]);
  if (main && main->low) low = std::min(low, *main->low);
  if (main && main->high) high = std::max(high, *main->high);
  if (!(high > low)) high = low + 1;
  std::vector<long long> counts(size_t(bins), 0);
  // With no values in the window, the histogram query is skipped and every count stays zero.
  if (integer(range[0]) > 0) {
    char low_text[64], high_text[64];
    // "%.17g" writes a double with enough digits to read back as the same value, so the bounds the
    // SQL bins against match the edges sent.
    std::snprintf(low_text, sizeof low_text, "%.17g", low);
    std::snprintf(high_text, sizeof high_text, "%.17g", high);
    for (const Row& row : database.run(queries(database).histogram,
                                       with(filters.values(), {low_text, high_text, std::to_string(bins), name}))) {
      const long long bin = std::clamp<long long>(integer(row[0]), 1, bins);  // the top edge belongs to the last bin
      counts[size_t(bin - 1)] += integer(row[1]);
    }
  }
  json edges = json::array();
  // bins + 1 edges, evenly spaced: from 0 to 10 with 20 bins the step is 0.5.
  for (int i = 0; i <= bins; ++i) edges.push_back(low + (high - low) * i / bins);
  result["histogram"] = {{"edges", edges}, {"counts", counts}};
  return result;
}

}  // namespace dashboard
