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
  if (target.engine == Engine::POSTGRESQL) {
    auto database = std::make_unique<PostgresDatabase>(target.location, read_only, std::move(stop), patience);
    // The figures' statements are planned for the window and filters of each run: a generic
    // plan, which the server picks after five runs, cannot know whether the window is an hour
    // or two years, nor which "'any' OR" branch of a filter holds, and was three to ten times
    // slower. Planning costs a millisecond; the figures, a hundred.
    if (read_only) database->run("SELECT set_config('plan_cache_mode', 'force_custom_plan', false)", {});
    return database;
  }
  return std::make_unique<SqliteDatabase>(target.location, read_only);
}

}  // namespace records
