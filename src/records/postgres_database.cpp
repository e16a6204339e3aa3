#include "records/postgres_database.h"

namespace records {

namespace {

struct ResultGuard {
  PGresult* result;
  ~ResultGuard() { PQclear(result); }
};

// libpq prints server notices (e.g. "relation already exists, skipping") on stderr; they are not errors.
void drop_notice(void*, const char*) {}

std::string trimmed(const char* text) {
  std::string message = text ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

// A server that does not answer (a cut network) is given up after this, so a try ends.
constexpr const char* CONNECT_TIMEOUT = "connect_timeout=10";

std::string with_timeout(const std::string& uri) {
  if (uri.find("connect_timeout=") != std::string::npos) return uri;
  return uri + (uri.find('?') == std::string::npos ? "?" : "&") + CONNECT_TIMEOUT;
}

}  // namespace

PostgresDatabase::PostgresDatabase(const std::string& uri, bool read_only) {
  connection_ = PQconnectdb(with_timeout(uri).c_str());
  if (PQstatus(connection_) != CONNECTION_OK) {
    const std::string message = trimmed(PQerrorMessage(connection_));
    PQfinish(connection_);
    connection_ = nullptr;
    throw DatabaseError("cannot connect to the records database: " + message, true);
  }
  PQsetNoticeProcessor(connection_, drop_notice, nullptr);
  // Times read back in one form on every station, whatever the server's own zone.
  ResultGuard zone{PQexec(connection_, "SET TIME ZONE 'UTC'")};
  if (PQresultStatus(zone.result) != PGRES_COMMAND_OK) fail("cannot set the time zone", zone.result);
  if (!read_only) return;
  ResultGuard reading{PQexec(connection_, "SET default_transaction_read_only = on")};
  if (PQresultStatus(reading.result) != PGRES_COMMAND_OK) fail("cannot make the session read-only", reading.result);
}

PostgresDatabase::~PostgresDatabase() {
  if (connection_) PQfinish(connection_);
}

void PostgresDatabase::fail(const std::string& doing, PGresult* result) {
  const bool lost = PQstatus(connection_) != CONNECTION_OK;
  const std::string message = trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(connection_));
  throw DatabaseError(doing + ": " + (message.empty() ? trimmed(PQerrorMessage(connection_)) : message), lost);
}

const std::string& PostgresDatabase::statement_for(const std::string& sql, size_t param_count) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) return found->second;
  const std::string name = "s" + std::to_string(statements_.size() + 1);
  ResultGuard prepared{PQprepare(connection_, name.c_str(), sql.c_str(), int(param_count), nullptr)};
  if (PQresultStatus(prepared.result) != PGRES_COMMAND_OK) fail("the records database refused a statement", prepared.result);
  return statements_.emplace(sql, name).first->second;
}

Rows PostgresDatabase::run(const std::string& sql, const std::vector<Value>& params) {
  const std::string& name = statement_for(sql, params.size());
  std::vector<const char*> values;
  for (const Value& value : params) values.push_back(value ? value->c_str() : nullptr);
  ResultGuard result{PQexecPrepared(connection_, name.c_str(), int(values.size()), values.data(), nullptr, nullptr, 0)};
  const ExecStatusType status = PQresultStatus(result.result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail("the records database refused", result.result);
  Rows rows(size_t(PQntuples(result.result)));
  const int columns = PQnfields(result.result);
  for (size_t r = 0; r < rows.size(); ++r)
    for (int c = 0; c < columns; ++c)
      rows[r].push_back(PQgetisnull(result.result, int(r), c) ? Value() : Value(PQgetvalue(result.result, int(r), c)));
  return rows;
}

}  // namespace records
