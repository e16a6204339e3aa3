// The records database against bare libpq, on a PostgreSQL started by the bench, in one run:
// (a) 10,000 cycle records of 13 measurements stored through the program's store, one
//     transaction per cycle, against the store's own statements (recorded on a scratch
//     database) run bare with prepared statements; beside it, for reference, the same rows
//     inserted one measurement row at a time;
// (b) `--yield`'s figures over 1,000,000 stored cycles against the same statements run bare;
// (c) a dashboard figure request over HTTP against its statements run bare;
// (d) a measurement's figure requested over and over on one dashboard connection, as a page
//     refreshing every 5 s asks for it: its 80th request against its first (the server changes
//     a prepared statement's plan after its fifth run).
// Each side runs twice, alternating, and the better time counts. The last line gives the
// ratios and ends with "met" or "missed" against the 1.5x target.
#include <httplib.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench_support.h"
#include "dashboard/dashboard_queries.h"
#include "dashboard/dashboard_server.h"
#include "line/cycle_record.h"
#include "records/line_figures.h"
#include "records/postgres_database.h"
#include "records/record_store.h"
#include "support/postgres_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using records::Value;

constexpr int STORED_CYCLES = 10000;
constexpr int MEASUREMENTS = 13;
constexpr const char* MILLION = "1000000";
constexpr int ROUNDS = 2;
constexpr double TARGET_RATIO = 1.5;

// Times one call of `work` on the steady clock; if `work` throws, the exception passes through and
// no time is returned.
double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of ROUNDS for each side, the two sides taking turns so a change in load touches both.
std::pair<double, double> best_of(const std::function<void(int)>& program, const std::function<void(int)>& bare) {
  // Starting at 1e300 means the first round's time always replaces it. Each round runs the bare
  // side before the program side, so neither side always goes first against a cooler server.
  double best_program = 1e300, best_bare = 1e300;
  for (int round = 0; round < ROUNDS; ++round) {
    best_bare = std::min(best_bare, seconds_of([&] { bare(round); }));
    best_program = std::min(best_program, seconds_of([&] { program(round); }));
  }
  return {best_program, best_bare};
}

// The caller owns the returned connection and must PQfinish it. A failed connection throws with
// libpq's own message.
PGconn* bare_connection(const std::string& url) {
  PGconn* connection = PQconnectdb(url.c_str());
  if (PQstatus(connection) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(connection));
  return connection;
}

// The result is cleared before the status is acted on, so the error text is read from the
// connection rather than the result. Both statuses count as success so that inserts and selects
// alike pass.
void check(PGresult* result, PGconn* connection) {
  const ExecStatusType status = PQresultStatus(result);
  PQclear(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(PQerrorMessage(connection));
}

// The statements a figure runs, kept so the bare client can run exactly them.
class RecordingDatabase : public records::Database {
 public:
  // Only a reference to `inner` is kept, so the wrapped database must outlive the recorder. Each
  // call is recorded, with its parameters, before it is forwarded, so a statement that then fails
  // is still in the list.
  explicit RecordingDatabase(records::Database& inner) : inner_(inner) {}
  records::Engine engine() const override { return inner_.engine(); }
  records::Rows run(const std::string& sql, const std::vector<Value>& params) override {
    statements.emplace_back(sql, params);
    return inner_.run(sql, params);
  }
  // Public so callers can clear the list or move it out once the statements they want are in it.
  std::vector<std::pair<std::string, std::vector<Value>>> statements;

 private:
  records::Database& inner_;
};

// Runs each statement unprepared, so the server parses and plans it on every run. An empty
// optional becomes an SQL NULL, and results are only checked, then discarded.
void run_bare(PGconn* connection, const std::vector<std::pair<std::string, std::vector<Value>>>& statements) {
  for (const auto& [sql, params] : statements) {
    std::vector<const char*> values;
    for (const Value& v : params) values.push_back(v ? v->c_str() : nullptr);
    check(PQexecParams(connection, sql.c_str(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0), connection);
  }
}

// Runs the statements as prepared ones, each text prepared once, as the program's connection does.
class BarePrepared {
 public:
  explicit BarePrepared(PGconn* connection) : connection_(connection) {}
  void run(const std::vector<std::pair<std::string, std::vector<Value>>>& statements) {
    for (const auto& [sql, params] : statements) {
      // Statements are keyed by their text alone, so the same text with other parameters reuses
      // one prepared statement. Only the first sighting of a text prepares it.
      auto found = names_.find(sql);
      if (found == names_.end()) {
        // Names come from the map's size: the first distinct text becomes "b1", the second "b2".
        // Types are left to the server (null type array).
        const std::string name = "b" + std::to_string(names_.size() + 1);
        check(PQprepare(connection_, name.c_str(), sql.c_str(), int(params.size()), nullptr), connection_);
        found = names_.emplace(sql, name).first;
      }
      std::vector<const char*> values;
      for (const Value& v : params) values.push_back(v ? v->c_str() : nullptr);
      check(PQexecPrepared(connection_, found->second.c_str(), int(values.size()), values.data(), nullptr, nullptr, 0),
            connection_);
    }
  }

 private:
  PGconn* connection_;
  std::map<std::string, std::string> names_;
};

// --- (a) storing ---

std::vector<std::string> journal(int round) {
  // The round shifts each serial and start time. Round 1's first cycle, for example, gets serial
  // "5d10000" and starts 300000 s after round 0's first, so the two rounds store different cycles.
  std::vector<std::string> lines;
  for (int i = 0; i < STORED_CYCLES; ++i) {
    line::CycleRecord record;
    // Slot runs 1..8 and the port suffix 0..7, so slot is always the port index plus one.
    record.slot = 1 + i % 8;
    record.port = "/dev/ttyUSB" + std::to_string(i % 8);
    record.serial = "5d" + std::to_string(round * STORED_CYCLES + i);
    record.outcome = line::Outcome::PASS;
    record.board = "evk";
    record.suite = {"suite.xml", "ab12"};
    record.start = std::chrono::system_clock::time_point(std::chrono::seconds(1797462000 + round * STORED_CYCLES * 30 + i * 30));
    record.end = record.start + std::chrono::seconds(22);
    for (int m = 0; m < MEASUREMENTS; ++m) {
      line::Measurement test;
      test.name = "test_" + std::to_string(m);
      test.outcome = line::TestOutcome::PASS;
      // Only every third measurement carries a value: m = 0, 3, 6, 9, 12, which is 5 of 13. The
      // comma operator sets all four fields. The values 200..239 lie inside 190..250.
      if (m % 3 == 0) test.value = 200 + (i * 7 + m) % 40, test.low = 190, test.high = 250, test.unit = "mA";
      record.tests.push_back(test);
    }
    lines.push_back(line::record_line(record));
  }
  return lines;
}

// Fifteen parameters, in the same order as a BareRow's `cycle` entries.
constexpr const char* BARE_CYCLE =
    "INSERT INTO cycles (cycle_id, station, slot, port, serial, outcome, board, platform, suite_file, suite_sha256,"
    " program_version, start_time, end_time, duration_s, error) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)";
constexpr const char* BARE_MEASUREMENT =
    "INSERT INTO measurements (cycle_id, position, name, outcome, value, unit, low, high, source)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)";

// The bare client's rows: the values already in hand, as a client with its own records would have them.
struct BareRow {
  // Fifteen text values matching BARE_CYCLE. The last one, the error, is replaced by NULL when the
  // row is inserted.
  std::vector<std::string> cycle;
  std::vector<std::vector<std::optional<std::string>>> tests;
};
std::vector<BareRow> bare_rows(int round) {
  std::vector<BareRow> rows;
  for (int i = 0; i < STORED_CYCLES; ++i) {
    BareRow row;
    // The round is part of the id, so both rounds insert into the same database without duplicate
    // cycle ids. The serial, by contrast, repeats across rounds.
    const std::string id = "bare|" + std::to_string(round) + "|" + std::to_string(i);
    row.cycle = {id, "st1", std::to_string(1 + i % 8), "/dev/ttyUSB0", "5d" + std::to_string(i), "PASS", "evk", "QV-D",
                 "suite.xml", "ab12", "1.6", "2026-12-16T23:00:00.000Z", "2026-12-16T23:00:22.000Z", "22.0", ""};
    for (int m = 0; m < MEASUREMENTS; ++m) {
      const bool valued = m % 3 == 0;
      row.tests.push_back({id, std::to_string(m + 1), "test_" + std::to_string(m), "PASS",
                           valued ? std::optional<std::string>(std::to_string(200 + (i * 7 + m) % 40)) : std::nullopt,
                           valued ? std::optional<std::string>("mA") : std::nullopt,
                           valued ? std::optional<std::string>("190") : std::nullopt,
                           valued ? std::optional<std::string>("250") : std::nullopt, std::nullopt});
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// An empty optional is sent as an SQL NULL.
void exec_prepared(PGconn* connection, const char* name, const std::vector<std::optional<std::string>>& params) {
  std::vector<const char*> values;
  for (const auto& v : params) values.push_back(v ? v->c_str() : nullptr);
  check(PQexecPrepared(connection, name, int(values.size()), values.data(), nullptr, nullptr, 0), connection);
}

// The statements the program's store runs for `lines`, recorded while it stores them on a
// scratch database.
std::vector<std::pair<std::string, std::vector<Value>>> store_statements(const PostgresServer& server, const std::string& scratch,
                                                                         const std::vector<std::string>& lines) {
  // Each call needs its own scratch name, because the database is created here and the statement
  // fails if it already exists.
  server.sql("CREATE DATABASE " + scratch);
  // `database` is declared before `store`, so it is destroyed after the store and the recorder the
  // store owns, which still refer to it.
  records::PostgresDatabase database(server.url(scratch), false);
  auto recorder = std::make_unique<RecordingDatabase>(database);
  // The store takes ownership of the recorder, but this reference stays valid while `store` lives,
  // and the list is moved out before the store is destroyed.
  RecordingDatabase& recorded = *recorder;
  records::RecordStore store(std::move(recorder));
  recorded.statements.clear();  // the schema check
  for (const std::string& line : lines) store.store_line(line);
  // Moved out while the store still lives; the store is destroyed on return.
  return std::move(recorded.statements);
}

double store_ratio(const PostgresServer& server) {
  // Each RecordStore is built only for what it does to its database. The bare sides later insert
  // into `cycles` and `measurements` on store_bare and store_rows, and nothing else here creates
  // them.
  for (const char* name : {"store_program", "store_bare", "store_rows"}) {
    server.sql(std::string("CREATE DATABASE ") + name);
    records::RecordStore same_tables({records::Engine::POSTGRESQL, server.url(name)});
  }
  records::RecordStore store({records::Engine::POSTGRESQL, server.url("store_program")});
  PGconn* bare = bare_connection(server.url("store_bare"));
  BarePrepared same_statements(bare);
  PGconn* by_rows = bare_connection(server.url("store_rows"));
  // The two hand-written statements are prepared once, before any timing.
  check(PQprepare(by_rows, "cycle", BARE_CYCLE, 0, nullptr), by_rows);
  check(PQprepare(by_rows, "measurement", BARE_MEASUREMENT, 0, nullptr), by_rows);
  // Journals, recorded statements and bare rows are all built before timing. The recording on
  // scratch databases means store_bare receives each round's statements exactly once, as
  // store_program receives each round's lines once.
  const std::vector<std::string> lines[ROUNDS] = {journal(0), journal(1)};
  const std::vector<std::pair<std::string, std::vector<Value>>> statements[ROUNDS] = {
      store_statements(server, "store_scratch0", lines[0]), store_statements(server, "store_scratch1", lines[1])};
  const std::vector<BareRow> rows[ROUNDS] = {bare_rows(0), bare_rows(1)};
  // Both sides use the same round index, so each database gets the same rows once per round.
  const auto [program_s, bare_s] = best_of([&](int round) {
        for (const std::string& line : lines[round]) store.store_line(line);
      },
      [&](int round) { same_statements.run(statements[round]); });
  // The empty program side only keeps best_of's alternation; only `rows_s` is used.
  const auto [unused, rows_s] = best_of([](int) {},
      [&](int round) {
        for (const BareRow& row : rows[round]) {
          // One transaction per cycle, so each commit covers one cycle row and its 13 measurement
          // rows.
          check(PQexec(by_rows, "BEGIN"), by_rows);
          std::vector<std::optional<std::string>> cycle(row.cycle.begin(), row.cycle.end());
          // The error field's empty string is sent as NULL.
          cycle.back() = std::nullopt;
          exec_prepared(by_rows, "cycle", cycle);
          for (const auto& test : row.tests) exec_prepared(by_rows, "measurement", test);
          check(PQexec(by_rows, "COMMIT"), by_rows);
        }
      });
  PQfinish(bare);
  PQfinish(by_rows);
  std::printf("(a) store %d cycles x %d measurements: program %.2f s, its statements bare %.2f s, ratio %.2fx\n"
              "    (bare, one measurement row per statement: %.2f s)\n",
              STORED_CYCLES, MEASUREMENTS, program_s, bare_s, program_s / bare_s, rows_s);
  // Above 1 means the program's store is slower than its own statements run bare.
  return program_s / bare_s;
}

// --- (b) and (c): a million cycles ---

void fill_million(const PostgresServer& server) {
  // The RecordStore lives only inside its block, so its connection closes before the bulk inserts
  // run.
  server.sql("CREATE DATABASE million");
  { records::RecordStore tables({records::Engine::POSTGRESQL, server.url("million")}); }
  const std::string n = MILLION;
  // Generated cycles start 2.5 s apart from 30 days before the fill. Serials repeat because `g*7`
  // is taken modulo 900000. ERROR is tested before FAIL: g = 1717 = 17 × 101 gives ERROR.
  server.sql(
      "INSERT INTO cycles SELECT 'st' || (g % 4) || '|/dev/ttyUSB' || (g % 8) || '|' || g, 'line1-st' || (g % 4), 1 + g % 8,"
      " '/dev/ttyUSB' || (g % 8), 'sn' || ((g * 7) % (" + n + " * 9 / 10)),"
      " CASE WHEN g % 101 = 0 THEN 'ERROR' WHEN g % 17 = 0 THEN 'FAIL' ELSE 'PASS' END,"
      " CASE WHEN g % 3 = 0 THEN 'dk' ELSE 'evk' END, 'QV-D', 'suite.xml', 'ab12', '1.6',"
      " now() - interval '30 days' + g * interval '2.5 seconds', now() - interval '30 days' + g * interval '2.5 seconds' + interval '22 seconds',"
      " 20 + (g % 1000) / 500.0, NULL FROM generate_series(1, " + n + ") AS g",
      "million");
  // Four measurements per cycle. A FAIL cycle fails exactly one of them, at position 1 + (hash &
  // 3), that is 1..4. The sum of three uniforms minus 1.5 keeps values within centre ± 1.5 spread:
  // tx_current falls in 4.8..5.4, inside 4.5..5.5. gpio has no limits, so its value is NULL.
  server.sql(
      "INSERT INTO measurements SELECT c.cycle_id, p.position, p.name,"
      " CASE WHEN c.outcome = 'FAIL' AND p.position = 1 + (hashtext(c.cycle_id) & 3) THEN 'FAIL' ELSE 'PASS' END,"
      " CASE WHEN p.low IS NULL THEN NULL ELSE p.centre + p.spread * (random() + random() + random() - 1.5) END,"
      " p.unit, p.low, p.high, p.source FROM cycles c CROSS JOIN (VALUES"
      " (1, 'mcu_score', 220.0, 20.0, 200.0, 240.0, NULL, NULL), (2, 'tx_current', 5.1, 0.2, 4.5, 5.5, 'mA', 'instrument'),"
      " (3, 'rx_current', 4.3, 0.2, 3.8, 4.8, 'mA', 'instrument'), (4, 'gpio', NULL, NULL, NULL, NULL, NULL, NULL))"
      " AS p(position, name, centre, spread, low, high, unit, source)",
      "million");
  // Refreshes the planner's statistics after the bulk load, before any timed query.
  server.sql("VACUUM ANALYZE", "million");
}

double yield_ratio(const PostgresServer& server) {
  const auto connection = records::connect({records::Engine::POSTGRESQL, server.url("million")}, records::Access::READ_ONLY);
  records::Database& program = *connection;
  RecordingDatabase recorder(program);
  // An untimed run whose only use is to record the statements the figures run.
  records::line_figures(recorder, records::Filters{});
  PGconn* bare = bare_connection(server.url("million"));
  std::ostringstream sink;
  // The program side also formats its figures into `sink`, so printing counts in its time. The
  // bare side runs the recorded statements unprepared.
  const auto [program_s, bare_s] = best_of([&](int) { records::print_line_figures(records::line_figures(program, records::Filters{}), sink); },
                                           [&](int) { run_bare(bare, recorder.statements); });
  PQfinish(bare);
  std::printf("(b) --yield over %s cycles (%zu statements): program %.2f s, bare libpq %.2f s, ratio %.2fx\n", MILLION,
              recorder.statements.size(), program_s, bare_s, program_s / bare_s);
  return program_s / bare_s;
}

double dashboard_ratio(const PostgresServer& server) {
  const records::RecordsTarget target{records::Engine::POSTGRESQL, server.url("million")};
  dashboard::DashboardSettings settings{target};
  // Port 0 lets the system choose a port; it is read back with web.port() after bind.
  settings.port = 0;
  // One worker, so the request below that opens its connection leaves it warm for the timed
  // ones, as the bare client's connection is: the figure is a request's, not a login's.
  settings.workers = 1;
  dashboard::DashboardServer web(settings);
  // bind reports failure as a non-empty reason and success as an empty one.
  if (std::string why = web.bind(); !why.empty()) throw std::runtime_error(why);
  std::thread serving([&web] { web.serve(); });
  records::Filters everything;
  records::PostgresDatabase reader(server.url("million"), true);
  RecordingDatabase recorder(reader);
  // Records the statements for the same default filters that the request path below uses.
  dashboard::yield_json(recorder, everything);
  PGconn* bare = bare_connection(server.url("million"));
  httplib::Client client("127.0.0.1", web.port());
  // A read time-out of 300 s leaves room for one request over a million cycles.
  client.set_read_timeout(300, 0);
  const std::string path = "/api/yield?since=" + everything.since + "&until=" + everything.until;
  client.Get("/api/stations");
  const auto [program_s, bare_s] = best_of(
      [&](int) {
        auto response = client.Get(path.c_str());
        if (!response || response->status != 200) throw std::runtime_error("the dashboard did not answer " + path);
      },
      [&](int) { run_bare(bare, recorder.statements); });
  PQfinish(bare);
  // serve returns once stop is called, so the join cannot wait forever.
  web.stop();
  serving.join();
  std::printf("(c) dashboard /api/yield over %s cycles: request %.2f s, bare libpq %.2f s, ratio %.2fx\n", MILLION, program_s,
              bare_s, program_s / bare_s);
  return program_s / bare_s;
}

constexpr int REQUESTS = 80;

// The ratio is the last request's time over the first's. Each time includes the HTTP round trip
// and the server's work.
double repeated_request_ratio(const PostgresServer& server) {
  dashboard::DashboardSettings settings{{records::Engine::POSTGRESQL, server.url("million")}};
  settings.port = 0;
  settings.workers = 1;  // every request on the one connection, whose prepared statements age
  dashboard::DashboardServer web(settings);
  if (std::string why = web.bind(); !why.empty()) throw std::runtime_error(why);
  std::thread serving([&web] { web.serve(); });
  httplib::Client client("127.0.0.1", web.port());
  client.set_read_timeout(300, 0);
  client.Get("/api/stations");  // the connection opened
  std::vector<double> times;
  for (int i = 0; i < REQUESTS; ++i)
    times.push_back(seconds_of([&] {
      auto response = client.Get("/api/measurements/tx_current");
      if (!response || response->status != 200) throw std::runtime_error("the dashboard did not answer /api/measurements/tx_current");
    }));
  web.stop();
  serving.join();
  // Indexes 4 and 5 are the 5th and 6th requests, so REQUESTS must stay at 6 or more.
  std::printf("(d) dashboard /api/measurements/tx_current (last 24 hours), %d times: 1st %.3f s, 5th %.3f s, 6th %.3f s,"
              " %dth %.3f s, ratio %.2fx\n",
              REQUESTS, times[0], times[4], times[5], REQUESTS, times.back(), times.back() / times[0]);
  return times.back() / times[0];
}

}  // namespace

int main() {
  // Exit code 2 means no figures were taken. A missed target still exits 0 and shows only in the
  // last line's word.
  if (std::string why = PostgresServer::missing(); !why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 2;
  }
  PostgresServer server;
  if (std::string why = server.start(); !why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 2;
  }
  const double store = store_ratio(server);
  // The fill is timed only for its own line; it is part of no ratio. It comes after (a), whose
  // databases it does not touch, and before (b), (c) and (d), which read it.
  const double fill_s = seconds_of([&] { fill_million(server); });
  std::printf("    (a million cycles with 4 measurements each generated in %.1f s)\n", fill_s);
  const double yield = yield_ratio(server);
  const double figure = dashboard_ratio(server);
  const double repeated = repeated_request_ratio(server);
  // Met only when all four ratios are at or below the target.
  const bool met = store <= TARGET_RATIO && yield <= TARGET_RATIO && figure <= TARGET_RATIO && repeated <= TARGET_RATIO;
  std::printf("records: store %.2fx, yield %.2fx, dashboard %.2fx, 80th measurement request %.2fx (target %.1fx): %s\n", store,
              yield, figure, repeated, TARGET_RATIO, met ? "met" : "missed");
  return 0;
}
