#include "records/database.h"

#include "records/postgres_database.h"
#include "records/sqlite_database.h"

namespace records {

void Database::rollback() noexcept {
  try {
    run("ROLLBACK");
  } catch (const DatabaseError&) {
    // The transaction is gone with the connection; nothing is left to undo.
  }
}

std::unique_ptr<Database> connect(const RecordsTarget& target, Access access, std::stop_token stop, Patience patience) {
  const bool read_only = access == Access::READ_ONLY;
  if (target.engine == Engine::POSTGRESQL)
    return std::make_unique<PostgresDatabase>(target.location, read_only, std::move(stop), patience);
  return std::make_unique<SqliteDatabase>(target.location, read_only);
}

}  // namespace records
