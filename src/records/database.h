#pragma once
// One connection to the records database, whichever engine holds it: statements with numbered
// parameters ($1, $2, ...), prepared once per connection, values passed apart from the SQL text.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/records_target.h"

namespace records {

class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(const std::string& what, bool connection_lost) : std::runtime_error(what), connection_lost_(connection_lost) {}
  // The server is away or the link broke: a new connection is needed before the next try.
  bool connection_lost() const { return connection_lost_; }

 private:
  bool connection_lost_;
};

using Value = std::optional<std::string>;  // nothing is SQL NULL
using Row = std::vector<Value>;
using Rows = std::vector<Row>;

class Database {
 public:
  virtual ~Database() = default;
  virtual Engine engine() const = 0;
  // Throws DatabaseError.
  virtual Rows run(const std::string& sql, const std::vector<Value>& params = {}) = 0;
  void begin() { run("BEGIN"); }
  void commit() { run("COMMIT"); }
  // Never throws: it runs on the way out of a failed transaction.
  void rollback() noexcept;
};

// READ_ONLY: the engine itself refuses every change (the dashboard, the figures).
enum class Access { READ_WRITE, READ_ONLY };

// Throws DatabaseError when the engine refuses the connection or the login.
std::unique_ptr<Database> connect(const RecordsTarget& target, Access access = Access::READ_WRITE);

// Runs `work` in one transaction: committed when it returns, rolled back when it throws.
template <typename Work>
auto in_transaction(Database& database, Work&& work) {
  database.begin();
  try {
    auto result = work();
    database.commit();
    return result;
  } catch (...) {
    database.rollback();
    throw;
  }
}

}  // namespace records
