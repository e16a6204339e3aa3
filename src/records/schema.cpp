#include "records/schema.h"

#include <string>

namespace records {

namespace {

// One entry per version, never changed once released (a database of that version has it);
// "{time}" is the engine's type for a UTC instant (SQLite keeps the
// record's ISO 8601 text, which sorts as time does).
constexpr const char* MIGRATION_1[] = {
    "CREATE TABLE cycles ("
    " cycle_id TEXT PRIMARY KEY, station TEXT NOT NULL, slot INTEGER NOT NULL, port TEXT NOT NULL,"
    " serial TEXT NOT NULL, outcome TEXT NOT NULL, board TEXT NOT NULL, platform TEXT NOT NULL,"
    " suite_file TEXT NOT NULL, suite_sha256 TEXT NOT NULL, program_version TEXT NOT NULL,"
    " start_time {time} NOT NULL, end_time {time} NOT NULL, duration_s DOUBLE PRECISION, error TEXT)",
    "CREATE INDEX cycles_by_start ON cycles (start_time)",
    "CREATE INDEX cycles_by_serial ON cycles (serial, start_time)",
    "CREATE INDEX cycles_by_station ON cycles (station, end_time)",
    "CREATE TABLE measurements ("
    " cycle_id TEXT NOT NULL REFERENCES cycles (cycle_id) ON DELETE CASCADE, position INTEGER NOT NULL,"
    " name TEXT NOT NULL, outcome TEXT NOT NULL, value DOUBLE PRECISION, unit TEXT,"
    " low DOUBLE PRECISION, high DOUBLE PRECISION, source TEXT, PRIMARY KEY (cycle_id, position))",
    "CREATE INDEX measurements_by_name ON measurements (name)",
    "CREATE INDEX measurements_failed ON measurements (name) WHERE outcome = 'FAIL'",
};

// The six keys of the record version 1 left out, and the whole record as the journal holds it
// ("{json}": PostgreSQL's jsonb, SQLite's text). Cycles stored before are NULL there.
constexpr const char* MIGRATION_2[] = {
    "ALTER TABLE cycles ADD COLUMN os TEXT",
    "ALTER TABLE cycles ADD COLUMN serial_source TEXT",
    "ALTER TABLE cycles ADD COLUMN program TEXT",
    "ALTER TABLE cycles ADD COLUMN record_schema_version INTEGER",
    "ALTER TABLE cycles ADD COLUMN record {json}",
    "ALTER TABLE measurements ADD COLUMN text TEXT",
    "ALTER TABLE measurements ADD COLUMN pairs {json}",
};

struct Migration {
  const char* const* statements;
  size_t count;
};
constexpr Migration MIGRATIONS[] = {{MIGRATION_1, std::size(MIGRATION_1)}, {MIGRATION_2, std::size(MIGRATION_2)}};
static_assert(std::size(MIGRATIONS) == SCHEMA_VERSION);

struct EngineWords {
  const char* begin;  // a transaction that holds off other programs' migrations
  const char* lock;   // or a statement that does, inside it
  const char* time_type;
  const char* json_type;
};
const std::string POSTGRES_LOCK = "SELECT pg_advisory_xact_lock(" + std::to_string(MIGRATION_LOCK) + ")";

EngineWords words_for(Engine engine) {
  if (engine == Engine::POSTGRESQL) return {"BEGIN", POSTGRES_LOCK.c_str(), "TIMESTAMPTZ", "JSONB"};
  return {"BEGIN IMMEDIATE", nullptr, "TEXT", "TEXT"};
}

std::string with_types(std::string sql, const EngineWords& words) {
  const std::pair<std::string, const char*> types[] = {{"{time}", words.time_type}, {"{json}", words.json_type}};
  for (const auto& [name, type] : types)
    for (size_t at = sql.find(name); at != std::string::npos; at = sql.find(name)) sql.replace(at, name.size(), type);
  return sql;
}

// The version in the database; 0 when there are no tables yet.
int stored_version(Database& database) {
  try {
    const Rows rows = database.run("SELECT max(version) FROM schema_version");
    return rows.empty() || !rows[0][0] ? 0 : std::stoi(*rows[0][0]);
  } catch (const DatabaseError& error) {
    if (error.connection_lost()) throw;
    return 0;
  }
}

void refuse_newer(int version) {
  if (version > SCHEMA_VERSION)
    throw DatabaseError("the records database has schema version " + std::to_string(version) +
                            "; this program knows versions up to " + std::to_string(SCHEMA_VERSION) +
                            ": update sondel on this station",
                        false);
}

void migrate(Database& database) {
  const EngineWords words = words_for(database.engine());
  database.run(words.begin);
  try {
    if (words.lock) database.run(words.lock);
    database.run("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    const int version = stored_version(database);
    refuse_newer(version);
    for (int next = version + 1; next <= SCHEMA_VERSION; ++next) {
      const Migration& migration = MIGRATIONS[next - 1];
      for (size_t i = 0; i < migration.count; ++i) database.run(with_types(migration.statements[i], words));
      database.run("INSERT INTO schema_version (version) VALUES ($1)", {std::to_string(next)});
    }
    database.commit();
  } catch (...) {
    database.rollback();
    throw;
  }
}

}  // namespace

void prepare_schema(Database& database, SchemaUse use) {
  // Read first: a role that may only insert or read has no right to create, and needs none.
  const int version = stored_version(database);
  refuse_newer(version);
  if (version == SCHEMA_VERSION) return;
  if (use == SchemaUse::READ)
    throw DatabaseError(version == 0 ? "the records database holds no records yet (no tables)"
                                     : "the records database has schema version " + std::to_string(version) +
                                           "; a station's sondel updates it at its next record",
                        false);
  migrate(database);
}

}  // namespace records
