// Records that always arrive, against a real PostgreSQL 15 (and the same figures from SQLite):
// a record the server refuses between good ones, figures that keep their digits, and the
// schema's migrations.
#include <gtest/gtest.h>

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

}  // namespace
