#pragma once
// PostgreSQL through libpq: server-side prepared statements with their values sent apart, and
// the server's own error texts. The password comes from PGPASSWORD or ~/.pgpass, as for psql.
#include <libpq-fe.h>

#include <map>

#include "records/database.h"

namespace records {

class PostgresDatabase : public Database {
 public:
  PostgresDatabase(const std::string& uri, bool read_only);
  ~PostgresDatabase() override;
  Engine engine() const override { return Engine::POSTGRESQL; }
  Rows run(const std::string& sql, const std::vector<Value>& params) override;

 private:
  const std::string& statement_for(const std::string& sql, size_t param_count);
  [[noreturn]] void fail(const std::string& doing, PGresult* result);

  PGconn* connection_ = nullptr;
  std::map<std::string, std::string> statements_;  // SQL -> prepared statement name
};

}  // namespace records
