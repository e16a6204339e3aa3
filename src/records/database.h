#pragma once
// One connection to the records database, whichever engine holds it: statements with numbered
// parameters ($1, $2, ...), prepared once per connection, values passed apart from the SQL text.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "records/records_target.h"

namespace records {

class DatabaseError : public std::runtime_error {
 public:
  enum class Kind {
    SERVER,           // the database cannot take anything now (rights, disk, schema): try again later
    CONNECTION_LOST,  // the server is away or the link broke: a new connection is needed first
    CONTENT,          // this record's content is refused (a value out of range, a constraint): never taken
  };
  DatabaseError(const std::string& what, Kind kind) : std::runtime_error(what), kind_(kind) {}
  DatabaseError(const std::string& what, bool connection_lost)
      : DatabaseError(what, connection_lost ? Kind::CONNECTION_LOST : Kind::SERVER) {}
  bool connection_lost() const { return kind_ == Kind::CONNECTION_LOST; }
  bool content_refused() const { return kind_ == Kind::CONTENT; }

 private:
  Kind kind_;
};

// The server did not answer in time (a frozen or unreachable server): the connection is dropped.
class NotAnswering : public DatabaseError {
 public:
  explicit NotAnswering(const std::string& what) : DatabaseError(what, true) {}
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

// How long a server is waited for, so a frozen one never holds the program. A server's own
// statement time-out ends a slow statement; the client stops waiting a little after it.
struct Patience {
  std::chrono::seconds connect{10};  // unless the URL gives connect_timeout
  std::chrono::milliseconds statement{5000};
};

// Throws DatabaseError when the engine refuses the connection or the login. A stop request ends
// a wait for the server at once (the statement in progress cancelled) with a DatabaseError.
std::unique_ptr<Database> connect(const RecordsTarget& target, Access access = Access::READ_WRITE,
                                  std::stop_token stop = {}, Patience patience = {});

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
