#pragma once
// PostgreSQL through libpq: server-side prepared statements with their values sent apart, and
// the server's own error texts. The password comes from PGPASSWORD or ~/.pgpass, as for psql.
// Every wait for the server is bounded and ends at a stop request: libpq is driven through its
// asynchronous calls, with TCP keep-alives and a statement time-out on the session.
#include <libpq-fe.h>

#include <map>

#include "records/database.h"

namespace records {

class PostgresDatabase : public Database {
 public:
  PostgresDatabase(const std::string& uri, bool read_only, std::stop_token stop = {}, Patience patience = {});
  ~PostgresDatabase() override;
  Engine engine() const override { return Engine::POSTGRESQL; }
  Rows run(const std::string& sql, const std::vector<Value>& params) override;

 private:
  struct ResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
  };
  using Result = std::unique_ptr<PGresult, ResultFree>;

  void connect_within(std::optional<std::chrono::steady_clock::time_point> deadline);
  void set_up_session(bool read_only);
  // The result of what was sent (the first error of several statements); `sent` is the libpq
  // call's answer. Throws when the server refuses, does not answer in time, or a stop comes.
  Result await(int sent, const std::string& doing);
  [[noreturn]] void give_up(const std::string& why, bool cancel);
  const std::string& statement_for(const std::string& sql, size_t param_count);
  [[noreturn]] void fail(const std::string& doing, PGresult* result);
  void close();

  PGconn* connection_ = nullptr;
  PGcancel* cancel_ = nullptr;
  std::stop_token stop_;
  Patience patience_;
  std::map<std::string, std::string> statements_;  // SQL -> prepared statement name
};

}  // namespace records
