// Records that always arrive, against a real PostgreSQL 15 (and the same figures from SQLite):
// a record the server refuses between good ones, figures that keep their digits, and the
// schema's migrations.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "records/line_figures.h"
#include "records/pending_sender.h"
#include "records/record_store.h"
#include "records/schema.h"
#include "records_support.h"
#include "support/postgres_server.h"

namespace {

using records::Engine;

class RecordsTrustPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PostgresServer::missing(), "");
    ASSERT_EQ(server.start(), "");
    server.sql("CREATE DATABASE line1");
  }
  records::RecordsTarget target() const { return {Engine::POSTGRESQL, server.url("line1")}; }
  long long count(const std::string& sql) const { return std::stoll(server.sql(sql, "line1").at(0).at(0)); }

  PostgresServer server;
  RecordsScratch scratch;
};

TEST_F(RecordsTrustPostgres, ARecordWithATimeOutOfRangeIsSetAsideBetweenGoodOnes) {
  auto bad = nlohmann::ordered_json::parse(journal_of({{2, "5d02", line::Outcome::PASS, 1}}));
  bad["start"] = "2026-12-17 25:61";
  scratch.write("results.jsonl", journal_of({{1, "5d01", line::Outcome::PASS, 0}}) + bad.dump() + "\n" +
                                     journal_of({{3, "5d03", line::Outcome::PASS, 2}}));
  records::PendingSender sender(scratch.at("results.jsonl"), target(),
                                {std::chrono::milliseconds(10), std::chrono::milliseconds(50), std::chrono::milliseconds(10)});
  sender.start();
  EXPECT_EQ(sender.settle(std::chrono::seconds(30)), 0u);
  sender.stop();
  EXPECT_EQ(sender.refused(), 1u);
  const auto stored = server.sql("SELECT serial FROM cycles ORDER BY serial", "line1");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0][0], "5d01");
  EXPECT_EQ(stored[1][0], "5d03");
  const auto set_aside = scratch.lines("results.rejected.jsonl");
  ASSERT_EQ(set_aside.size(), 1u);
  const auto entry = nlohmann::json::parse(set_aside[0]);
  EXPECT_TRUE(has(entry["reason"].get<std::string>(), "out of range")) << set_aside[0];
  EXPECT_EQ(entry["record"]["serial"], "5d02");
}

// One measurement per cycle, as a station writes it.
std::string measured(int index, const char* name, double value, double low, double high) {
  line::CycleRecord record = record_of({1, "m" + std::to_string(index), line::Outcome::PASS, index});
  line::Measurement m;
  m.name = name;
  m.outcome = line::TestOutcome::PASS;
  m.value = value;
  m.low = low;
  m.high = high;
  m.unit = "Hz";
  record.tests = {m};
  return line::record_line(record);
}

TEST_F(RecordsTrustPostgres, FiguresKeepTheirDigitsOnBothEngines) {
  // Worked by hand: a carrier at 2,402,000,000 Hz ± 2 has mean 2402000000, std dev
  // sqrt(16 / 4) = 2 and Cpk 10 / (3 · 2) = 1.667; 1, 2 and 1e200 have mean 3.333e199, std dev
  // 1e200 · sqrt((1/9 + 1/9 + 4/9) / 2) = 5.774e199 and Cpk (10 − mean) / 3σ = −0.192.
  std::string journal;
  const double offsets[] = {-2, -2, 0, 2, 2};
  for (int i = 0; i < 5; ++i) journal += measured(i, "carrier", 2402000000.0 + offsets[i], 2401999990, 2402000010);
  for (int i = 0; i < 3; ++i) journal += measured(10 + i, "huge", i == 2 ? 1e200 : i + 1.0, 0, 10);
  scratch.write("results.jsonl", journal);
  std::string beyond_double = measured(20, "huge", 1, 0, 10);
  beyond_double.replace(beyond_double.find("\"value\":1.0"), 11, "\"value\":1e999");
  const struct {
    const char* name;
    double mean, stddev, cpk;
  } table[] = {{"carrier", 2402000000.0, 2.0, 1.6667}, {"huge", 1e200 / 3, 5.7735e199, -0.19245}};

  for (const records::RecordsTarget& where : {target(), records::RecordsTarget{Engine::SQLITE, scratch.at("line.sqlite")}}) {
    records::RecordStore store(where);
    for (const std::string& line : scratch.lines("results.jsonl")) ASSERT_EQ(store.store_line(line), records::StoreResult::STORED);
    // A number beyond a double is no JSON the journal's readers take: never stored as infinity.
    EXPECT_EQ(store.store_line(beyond_double), records::StoreResult::NOT_A_RECORD);

    const auto figures = records::measurement_figures(store.database(), records::Filters());
    ASSERT_EQ(figures.size(), 2u);
    for (size_t i = 0; i < figures.size(); ++i) {
      EXPECT_EQ(figures[i].name, table[i].name);
      EXPECT_NEAR(figures[i].mean, table[i].mean, std::fabs(table[i].mean) * 1e-12) << table[i].name;
      EXPECT_NEAR(figures[i].stddev, table[i].stddev, std::fabs(table[i].stddev) * 5e-4) << table[i].name;
      ASSERT_TRUE(figures[i].cpk) << table[i].name;
      EXPECT_NEAR(*figures[i].cpk, table[i].cpk, 5e-4) << table[i].name;
    }
    const RunResult shown = scratch.sondel({"--yield", "--records", where.location});
    EXPECT_EQ(shown.status, 0) << shown.out << shown.err;
    EXPECT_TRUE(has(shown.out, "carrier             2401999990 2402000010 5        2402000000.0000 2.0000      1.667  (Hz)"))
        << shown.out;
    EXPECT_TRUE(has(shown.out, "huge                0         10        3        3.33333e+199 5.7735e+199 -0.192  (Hz)")) << shown.out;
  }
}

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(SONDEL_RECORDS_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The columns of schema version 1, row by row.
records::Rows version_one_rows(records::Database& database) {
  records::Rows rows = database.run(
      "SELECT cycle_id, station, slot, port, serial, outcome, board, platform, suite_file, suite_sha256, program_version,"
      " start_time, end_time, duration_s, error FROM cycles ORDER BY cycle_id");
  for (records::Row& row : database.run("SELECT cycle_id, position, name, outcome, value, unit, low, high, source"
                                        " FROM measurements ORDER BY cycle_id, position"))
    rows.push_back(std::move(row));
  return rows;
}

TEST_F(RecordsTrustPostgres, ADatabaseOfSchemaOneIsMigratedWithEveryRecordIntact) {
  const auto sqlite_file = scratch.at("schema1.sqlite");
  {
    const auto loader = records::connect({Engine::SQLITE, sqlite_file});
    const std::string dump = fixture("schema1_sqlite.sql");
    for (size_t from = dump.find('\n') + 1, end; (end = dump.find(";\n", from)) != std::string::npos; from = end + 2)
      loader->run(dump.substr(from, end - from));
  }
  server.sql(fixture("schema1_postgres.sql"), "line1");
  const std::vector<std::string> journal = [] {
    std::vector<std::string> lines;
    std::istringstream in(fixture("schema1_journal.jsonl"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }();

  for (const records::RecordsTarget& where : {target(), records::RecordsTarget{Engine::SQLITE, sqlite_file}}) {
    const records::Rows before = version_one_rows(*records::connect(where));
    ASSERT_EQ(before.size(), 4u + 38u) << where.location;
    records::RecordStore store(where);
    records::Database& database = store.database();
    EXPECT_EQ(*database.run("SELECT max(version) FROM schema_version").at(0).at(0), "2");
    EXPECT_EQ(version_one_rows(database), before) << where.location;
    for (const std::string& line : journal) EXPECT_EQ(store.store_line(line), records::StoreResult::ALREADY_STORED);

    // A new cycle keeps every key of its record, and the record whole.
    auto retest = nlohmann::json::parse(journal[0]);
    retest["start"] = "2026-12-17T02:00:00.000Z";
    ASSERT_EQ(store.store_line(retest.dump()), records::StoreResult::STORED);
    const records::Row cycle = database.run("SELECT os, serial_source, program, record_schema_version, record FROM cycles"
                                            " WHERE start_time = (SELECT max(start_time) FROM cycles)").at(0);
    EXPECT_EQ(cycle[0], "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(cycle[1], "ate_tag");
    EXPECT_EQ(cycle[2], "sondel");
    EXPECT_EQ(cycle[3], "1");
    EXPECT_EQ(nlohmann::json::parse(cycle[4].value_or("null")), retest) << where.location;
    const records::Rows tests = database.run(
        "SELECT m.name, m.text, m.pairs FROM measurements m JOIN cycles c ON c.cycle_id = m.cycle_id"
        " WHERE c.start_time = (SELECT max(start_time) FROM cycles) AND m.name IN ('ate_tag', 'gpio') ORDER BY m.name");
    ASSERT_EQ(tests.size(), 2u);
    EXPECT_EQ(tests[0][1], "5d0000000002");
    EXPECT_EQ(nlohmann::json::parse(tests[1][2].value_or("null")), nlohmann::json::parse("[[2,3],[8,9]]"));
  }
}

// Two programs starting on a new database: the second waits while the first holds the migration
// lock, instead of making the tables beside it and failing half-way.
TEST_F(RecordsTrustPostgres, AMigrationWaitsForAnotherProgramsMigration) {
  const auto other = records::connect(target());
  other->begin();
  other->run("SELECT pg_advisory_xact_lock(" + std::to_string(records::MIGRATION_LOCK) + ")");
  std::atomic<bool> done{false};
  std::string failure;
  std::thread starting([&] {
    try {
      records::RecordStore store(target());
    } catch (const records::DatabaseError& error) {
      failure = error.what();
    }
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(done) << "the migration went ahead while another program held the migration lock: " << failure;
  other->rollback();
  starting.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(count("SELECT max(version) FROM schema_version"), records::SCHEMA_VERSION);
}

}  // namespace
