#pragma once
// The records tables, created at first use and versioned: migrations run in order, each once,
// and a database whose schema is newer than this program is refused.
#include "records/database.h"

namespace records {

inline constexpr int SCHEMA_VERSION = 2;

// The PostgreSQL advisory lock a migration holds for its transaction, so that two stations
// starting on a new database do not both create its tables.
inline constexpr long long MIGRATION_LOCK = 220022;

enum class SchemaUse { WRITE, READ };

// Brings the schema up to SCHEMA_VERSION (WRITE) or checks that it is there (READ: the dashboard
// and the figures never change the database). Throws DatabaseError with the reason.
void prepare_schema(Database& database, SchemaUse use);

}  // namespace records
