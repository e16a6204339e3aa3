#include "records/postgres_database.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace records {

namespace {

using Clock = std::chrono::steady_clock;

// libpq prints server notices (e.g. "relation already exists, skipping") on stderr; they are not errors.
void drop_notice(void*, const char*) {}

std::string trimmed(const char* text) {
  std::string message = text ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

// Set on every connection unless the URL says otherwise: a cut network is noticed in about 11 s
// (keep-alives) and unacknowledged data is given up after 10 s.
constexpr std::pair<const char*, const char*> LINK_DEFAULTS[] = {
    {"keepalives", "1"}, {"keepalives_idle", "5"}, {"keepalives_interval", "2"}, {"keepalives_count", "3"},
    {"tcp_user_timeout", "10000"}};

// The URL's parameters as libpq decodes them, with the link's defaults and the connect time-out
// added where the URL gives none.
class ConnectionParameters {
 public:
  ConnectionParameters(const std::string& uri, std::chrono::seconds connect_timeout) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    if (!options) {
      const std::string why = trimmed(error);
      PQfreemem(error);
      throw DatabaseError("the records URL is not one libpq reads: " + why, true);
    }
    for (PQconninfoOption* option = options; option->keyword; ++option)
      if (option->val) given_.emplace_back(option->keyword, option->val);
    PQconninfoFree(options);
    add_unless_given("connect_timeout", std::to_string(connect_timeout.count()));
    for (const auto& [keyword, value] : LINK_DEFAULTS) add_unless_given(keyword, value);
    for (const auto& [keyword, value] : given_) {
      keywords_.push_back(keyword.c_str());
      values_.push_back(value.c_str());
    }
    keywords_.push_back(nullptr);
    values_.push_back(nullptr);
  }
  const char* const* keywords() const { return keywords_.data(); }
  const char* const* values() const { return values_.data(); }
  // libpq's own reading of connect_timeout: 0 waits for ever, less than 2 s is 2 s.
  std::optional<std::chrono::seconds> connect_timeout() const {
    const int seconds = std::atoi(value_of("connect_timeout").c_str());
    if (seconds <= 0) return std::nullopt;
    return std::chrono::seconds(std::max(seconds, 2));
  }

 private:
  std::string value_of(const std::string& keyword) const {
    for (const auto& [name, value] : given_)
      if (name == keyword) return value;
    return "";
  }
  void add_unless_given(const std::string& keyword, const std::string& value) {
    for (const auto& given : given_)
      if (given.first == keyword) return;
    given_.emplace_back(keyword, value);
  }

  std::vector<std::pair<std::string, std::string>> given_;
  std::vector<const char*> keywords_, values_;
};

enum class Waited { READY, TIMED_OUT, STOPPED };

// Waits for the socket in short slices, so a stop request is seen within one of them.
Waited wait_for_socket(int socket, short events, std::optional<Clock::time_point> deadline, const std::stop_token& stop) {
  constexpr auto SLICE = std::chrono::milliseconds(50);
  for (;;) {
    if (stop.stop_requested()) return Waited::STOPPED;
    const auto now = Clock::now();
    if (deadline && now >= *deadline) return Waited::TIMED_OUT;
    const auto slice = deadline ? std::min<Clock::duration>(SLICE, *deadline - now) : Clock::duration(SLICE);
    pollfd watched{socket, events, 0};
    const int ready = ::poll(&watched, 1, int(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return Waited::READY;  // libpq reads the error, if any
  }
}

// PQcancel waits for the server to close the cancel connection, which a frozen server never
// does: it runs in a child of its own (it is safe there, as in a signal handler) that is killed
// after `wait`.
void cancel_within(PGcancel* cancel, std::chrono::milliseconds wait) {
  const pid_t child = ::fork();
  if (child == 0) {
    char error[256];
    ::_exit(PQcancel(cancel, error, sizeof error) ? 0 : 1);
  }
  if (child < 0) return;
  const auto until = Clock::now() + wait;
  while (::waitpid(child, nullptr, WNOHANG) == 0) {
    if (Clock::now() >= until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A live server ends a slow statement itself and says so; a frozen one is given up this much later.
constexpr auto ANSWER_GRACE = std::chrono::seconds(1);
constexpr auto CANCEL_WAIT = std::chrono::seconds(1);

// SQLSTATE classes 22 (data exception) and 23 (integrity constraint violation) refuse what was
// sent, not the sending; a duplicate key is a record already there, which the store asks for.
bool refuses_content(const std::string& state) {
  return (state.rfind("22", 0) == 0 || state.rfind("23", 0) == 0) && state != "23505";
}

}  // namespace

PostgresDatabase::PostgresDatabase(const std::string& uri, bool read_only, std::stop_token stop, Patience patience)
    : stop_(std::move(stop)), patience_(patience) {
  const ConnectionParameters parameters(uri, patience.connect);
  connection_ = PQconnectStartParams(parameters.keywords(), parameters.values(), 0);
  if (!connection_) throw DatabaseError("cannot connect to the records database: out of memory", true);
  const auto timeout = parameters.connect_timeout();
  connect_within(timeout ? std::optional(Clock::now() + *timeout) : std::nullopt);
  PQsetNoticeProcessor(connection_, drop_notice, nullptr);
  cancel_ = PQgetCancel(connection_);
  try {
    set_up_session(read_only);
  } catch (const DatabaseError&) {
    close();
    throw;
  }
}

PostgresDatabase::~PostgresDatabase() { close(); }

void PostgresDatabase::close() {
  if (cancel_) PQfreeCancel(cancel_);
  if (connection_) PQfinish(connection_);
  cancel_ = nullptr;
  connection_ = nullptr;
}

void PostgresDatabase::connect_within(std::optional<Clock::time_point> deadline) {
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED && PQstatus(connection_) != CONNECTION_BAD) {
    const Waited waited =
        wait_for_socket(PQsocket(connection_), state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline, stop_);
    if (waited == Waited::TIMED_OUT) {
      close();
      throw NotAnswering("cannot connect to the records database: the server does not answer");
    }
    if (waited == Waited::STOPPED) {
      close();
      throw DatabaseError("stopped while connecting to the records database", true);
    }
    state = PQconnectPoll(connection_);
  }
  if (PQstatus(connection_) == CONNECTION_OK) return;
  const std::string message = trimmed(PQerrorMessage(connection_));
  close();
  throw DatabaseError("cannot connect to the records database: " + message, true);
}

void PostgresDatabase::set_up_session(bool read_only) {
  struct Setting {
    std::string sql;
    const char* doing;
  };
  const Setting settings[] = {
      // Times read back in one form on every station, whatever the server's own zone.
      {"SET TIME ZONE 'UTC'", "cannot set the time zone"},
      {"SET statement_timeout = " + std::to_string(patience_.statement.count()), "cannot set the statement time-out"},
      {read_only ? "SET default_transaction_read_only = on" : "", "cannot make the session read-only"}};
  for (const Setting& setting : settings)
    if (!setting.sql.empty()) await(PQsendQuery(connection_, setting.sql.c_str()), setting.doing);
}

void PostgresDatabase::give_up(const std::string& why, bool cancel) {
  if (cancel && cancel_) cancel_within(cancel_, CANCEL_WAIT);
  close();
  if (!cancel) throw NotAnswering(why);
  throw DatabaseError(why, true);
}

PostgresDatabase::Result PostgresDatabase::await(int sent, const std::string& doing) {
  if (!sent) fail(doing, nullptr);
  const auto deadline = Clock::now() + patience_.statement + ANSWER_GRACE;
  Result first_error, last;
  for (;;) {
    if (!PQisBusy(connection_)) {
      Result next(PQgetResult(connection_));
      if (!next) break;
      const ExecStatusType status = PQresultStatus(next.get());
      if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) last = std::move(next);
      else if (!first_error) first_error = std::move(next);
      continue;
    }
    const Waited waited = wait_for_socket(PQsocket(connection_), POLLIN, deadline, stop_);
    if (waited == Waited::TIMED_OUT) give_up("the records database is not answering", false);
    if (waited == Waited::STOPPED) give_up("stopped while waiting for the records database", true);
    if (!PQconsumeInput(connection_)) fail(doing, nullptr);
  }
  if (first_error) fail(doing, first_error.get());
  if (!last) fail(doing, nullptr);
  return last;
}

void PostgresDatabase::fail(const std::string& doing, PGresult* result) {
  const bool lost = PQstatus(connection_) != CONNECTION_OK;
  std::string message = trimmed(result ? PQresultErrorMessage(result) : nullptr);
  if (message.empty()) message = trimmed(PQerrorMessage(connection_));
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  throw DatabaseError(doing + ": " + message, lost ? DatabaseError::Kind::CONNECTION_LOST
                                              : refuses_content(state ? state : "") ? DatabaseError::Kind::CONTENT
                                                                                    : DatabaseError::Kind::SERVER);
}

const std::string& PostgresDatabase::statement_for(const std::string& sql, size_t param_count) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) return found->second;
  const std::string name = "s" + std::to_string(statements_.size() + 1);
  await(PQsendPrepare(connection_, name.c_str(), sql.c_str(), int(param_count), nullptr),
        "the records database refused a statement");
  return statements_.emplace(sql, name).first->second;
}

Rows PostgresDatabase::run(const std::string& sql, const std::vector<Value>& params) {
  if (!connection_) throw DatabaseError("the connection to the records database was given up", true);
  const std::string& name = statement_for(sql, params.size());
  std::vector<const char*> values;
  for (const Value& value : params) values.push_back(value ? value->c_str() : nullptr);
  const Result result = await(PQsendQueryPrepared(connection_, name.c_str(), int(values.size()), values.data(), nullptr, nullptr, 0),
                              "the records database refused");
  Rows rows(size_t(PQntuples(result.get())));
  const int columns = PQnfields(result.get());
  for (size_t r = 0; r < rows.size(); ++r)
    for (int c = 0; c < columns; ++c)
      rows[r].push_back(PQgetisnull(result.get(), int(r), c) ? Value() : Value(PQgetvalue(result.get(), int(r), c)));
  return rows;
}

}  // namespace records
