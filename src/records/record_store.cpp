/*
 * Turns one journal line into database rows. The line is parsed as JSON and kept only when
 * line::is_cycle_record accepts it. One transaction then inserts a cycles row and, if the record
 * has tests, a single multi-row measurements insert. The cycle insert's ON CONFLICT DO NOTHING
 * RETURNING gives no row for a known cycle_id, which is how a repeated line is recognised and its
 * tests skipped. The constructor brings the schema up to the write version before any insert can
 * run.
 */
#include "records/record_store.h"

#include <nlohmann/json.hpp>

#include "line/cycle_record.h"
#include "records/schema.h"

namespace records {

namespace {

using nlohmann::json;

// The twenty placeholders follow the order in which cycle_values builds its vector. RETURNING
// yields a row only when the insert happened, so an empty result means the cycle_id was already
// there.
constexpr const char* INSERT_CYCLE =
    "INSERT INTO cycles (cycle_id, station, slot, port, serial, outcome, board, platform, suite_file, suite_sha256,"
    " program_version, start_time, end_time, duration_s, error, os, serial_source, program, record_schema_version, record)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20)"
    " ON CONFLICT (cycle_id) DO NOTHING RETURNING cycle_id";
constexpr const char* INSERT_MEASUREMENTS =
    "INSERT INTO measurements (cycle_id, position, name, outcome, value, unit, low, high, source, text, pairs) VALUES ";
// Must equal both the column count in INSERT_MEASUREMENTS and the size of the vector
// measurement_values returns.
constexpr size_t MEASUREMENT_COLUMNS = 11;

// All of a cycle's tests in one statement: one round trip to a server on the line's network
// instead of one per test. Built from the row count alone.
std::string insert_measurements_sql(size_t rows) {
  std::string sql = INSERT_MEASUREMENTS;
  for (size_t row = 0; row < rows; ++row) {
    sql += row ? ", (" : "(";
    // Placeholders number on across rows as row * 11 + column. For two rows this gives ($1 … $11),
    // ($12 … $22): row 1, column 1 gives 1*11+1 = 12.
    for (size_t column = 1; column <= MEASUREMENT_COLUMNS; ++column)
      sql += "$" + std::to_string(row * MEASUREMENT_COLUMNS + column) + (column < MEASUREMENT_COLUMNS ? ", " : ")");
  }
  return sql;
}

// Fills the columns port through program_version, in that order. A missing or non-string key
// becomes "" rather than NULL, because these columns are NOT NULL.
constexpr const char* CYCLE_TEXTS[] = {"port", "serial", "outcome", "board", "platform", "suite_file",
                                       "suite_sha256", "program_version"};

Value text_or_null(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

Value number_or_null(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  // Sent as the number's JSON text, for example 1.5 becomes "1.5", and the server converts it to
  // the column's type.
  return found->dump();
}

std::string id_of(const json& object) {
  // The key is station|port|start, with an empty port when the key is absent (for example
  // "S1||T"). Station and start are read without a check, so the record must carry both as
  // strings.
  return object["station"].get<std::string>() + "|" + object.value("port", "") + "|" + object["start"].get<std::string>();
}

std::vector<Value> cycle_values(const json& object, const std::string& journal_line) {
  std::vector<Value> values{id_of(object), object["station"].get<std::string>(), std::to_string(object["slot"].get<long long>())};
  for (const char* key : CYCLE_TEXTS) values.push_back(text_or_null(object, key).value_or(""));
  values.push_back(object["start"].get<std::string>());
  values.push_back(object["end"].get<std::string>());
  values.push_back(number_or_null(object, "duration_s"));
  values.push_back(text_or_null(object, "error"));
  // Columns added by the second migration are nullable, so absent keys stay NULL here.
  for (const char* key : {"os", "serial_source", "program"}) values.push_back(text_or_null(object, key));
  values.push_back(number_or_null(object, "schema_version"));
  // The whole line goes into the record column unchanged.
  values.push_back(journal_line);
  return values;
}

std::vector<Value> measurement_values(const std::string& cycle_id, size_t position, const json& test) {
  return {cycle_id,
          std::to_string(position),
          text_or_null(test, "name").value_or(""),
          text_or_null(test, "outcome").value_or(""),
          number_or_null(test, "value"),
          text_or_null(test, "unit"),
          number_or_null(test, "low"),
          number_or_null(test, "high"),
          text_or_null(test, "source"),
          text_or_null(test, "text"),
          test.contains("pairs") ? Value(test["pairs"].dump()) : std::nullopt};
}

json parsed(const std::string& journal_line) {
  // Parses without exceptions. Unparsable lines and non-cycle objects both become a null json,
  // which callers test with is_null.
  json object = json::parse(journal_line, nullptr, false);
  return !object.is_discarded() && line::is_cycle_record(object) ? object : json();
}

}  // namespace

std::optional<std::string> cycle_id_of(const std::string& journal_line) {
  const json object = parsed(journal_line);
  if (object.is_null()) return std::nullopt;
  return id_of(object);
}

RecordStore::RecordStore(const RecordsTarget& target) : RecordStore(connect(target)) {}

RecordStore::RecordStore(std::unique_ptr<Database> database) : database_(std::move(database)) {
  prepare_schema(*database_, SchemaUse::WRITE);
}

StoreResult RecordStore::store_line(const std::string& journal_line, std::string* refusal) {
  const json object = parsed(journal_line);
  if (object.is_null()) return StoreResult::NOT_A_RECORD;
  try {
    return insert(object, journal_line);
  } catch (const DatabaseError& error) {
    // Only content refusals are turned into REFUSED. Any other DatabaseError propagates, so the
    // line is left for a later try.
    if (!error.content_refused()) throw;
    if (refusal) *refusal = error.what();
    return StoreResult::REFUSED;
  }
}

StoreResult RecordStore::insert(const json& object, const std::string& journal_line) {
  const std::vector<Value> cycle = cycle_values(object, journal_line);
  return in_transaction(*database_, [&] {
    // A duplicate cycle returns before its tests, so they are never inserted twice.
    if (database_->run(INSERT_CYCLE, cycle).empty()) return StoreResult::ALREADY_STORED;
    std::vector<Value> tests;
    size_t position = 0;
    if (object.contains("tests") && object["tests"].is_array())
      for (const json& test : object["tests"]) {
        // Non-object entries take no position, so positions run 1..n without gaps.
        if (!test.is_object()) continue;
        const std::vector<Value> row = measurement_values(*cycle[0], ++position, test);
        tests.insert(tests.end(), row.begin(), row.end());
      }
    // With no object tests no statement is sent, since an insert with an empty VALUES list would
    // not be valid SQL.
    if (position > 0) database_->run(insert_measurements_sql(position), tests);
    return StoreResult::STORED;
  });
}

}  // namespace records
