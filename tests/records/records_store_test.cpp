// The records store on SQLite: URLs, a cycle stored once whatever is sent twice, the schema's
// version, and the figures the engine computes (Cpk against a table worked by hand).
#include <gtest/gtest.h>

#include <cmath>

#include "records/line_figures.h"
#include "records/record_store.h"
#include "records/records_target.h"
#include "records_support.h"

namespace {

using records::Engine;
using records::StoreResult;

TEST(RecordsTarget, UrlsAcceptedAndRefused) {
  struct Case {
    const char* text;
    bool accepted;
    Engine engine;
    const char* location_or_error;
  } cases[] = {
      {"postgresql://line@db.lab:5432/line1", true, Engine::POSTGRESQL, "postgresql://line@db.lab:5432/line1"},
      {"postgres://db.lab/line1?sslmode=require", true, Engine::POSTGRESQL, "postgres://db.lab/line1?sslmode=require"},
      {"sqlite:/var/lib/st1.sqlite", true, Engine::SQLITE, "/var/lib/st1.sqlite"},
      {"sqlite:///var/lib/st1.sqlite", true, Engine::SQLITE, "/var/lib/st1.sqlite"},
      {"station.sqlite", true, Engine::SQLITE, "station.sqlite"},
      {"mysql://db.lab/line1", false, Engine::SQLITE, "unknown records URL scheme 'mysql'"},
      {"postgresql://db.lab:5432", false, Engine::SQLITE, "names no database"},
      {"postgresql://db.lab/", false, Engine::SQLITE, "names no database"},
      {"postgresql://line:secret@db.lab/line1", false, Engine::SQLITE, "PGPASSWORD"},
      {"postgresql://db.lab/line1?password=secret", false, Engine::SQLITE, "PGPASSWORD"},
      {"sqlite:", false, Engine::SQLITE, "names no SQLite file"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto target = records::parse_records_target(c.text, &error);
    ASSERT_EQ(target.has_value(), c.accepted) << c.text << ": " << error;
    if (target) {
      EXPECT_EQ(target->engine, c.engine) << c.text;
      EXPECT_EQ(target->location, c.location_or_error) << c.text;
    } else {
      EXPECT_NE(error.find(c.location_or_error), std::string::npos) << c.text << ": " << error;
      EXPECT_EQ(error.find("secret"), std::string::npos) << "the refusal repeats the password: " << error;
    }
  }
}

class RecordsStore : public ::testing::Test {
 protected:
  records::RecordsTarget target() const { return {Engine::SQLITE, scratch.at("records.sqlite")}; }
  long long count(records::Database& database, const std::string& sql) { return std::stoll(*database.run(sql).at(0).at(0)); }
  RecordsScratch scratch;
};

TEST_F(RecordsStore, ACycleIsStoredOnceWhateverIsSentTwice) {
  const std::string first = journal_of({{1, "5d01", line::Outcome::PASS, 0}});
  const std::string second = journal_of({{2, "5d02", line::Outcome::FAIL, 0, 250}});
  records::RecordStore store(target());
  EXPECT_EQ(store.store_line(first), StoreResult::STORED);
  EXPECT_EQ(store.store_line(second), StoreResult::STORED);
  EXPECT_EQ(store.store_line(first), StoreResult::ALREADY_STORED);
  for (const char* foreign : {"{\"slot\":1,\"ser", "not json", "{\"slot\":\"one\",\"outcome\":\"PASS\"}", "[]"})
    EXPECT_EQ(store.store_line(foreign), StoreResult::NOT_A_RECORD) << foreign;
  records::RecordStore again(target());  // a second program on the same file
  EXPECT_EQ(again.store_line(second), StoreResult::ALREADY_STORED);

  records::Database& database = store.database();
  EXPECT_EQ(count(database, "SELECT count(*) FROM cycles"), 2);
  EXPECT_EQ(count(database, "SELECT count(*) FROM measurements"), 8);
  const records::Rows row = database.run(
      "SELECT c.slot, c.port, c.serial, c.outcome, c.board, c.platform, c.suite_file, c.suite_sha256, c.start_time,"
      " c.duration_s, m.value, m.low, m.high, m.outcome FROM cycles c JOIN measurements m ON m.cycle_id = c.cycle_id"
      " WHERE c.serial = '5d02' AND m.name = 'mcu_score'");
  ASSERT_EQ(row.size(), 1u);
  const std::vector<std::string> expected{"2", "/dev/ttyUSB1", "5d02", "FAIL", "evk", "QV-D", "suite.xml", "ab12",
                                          "2026-12-16T23:00:00.000Z", "20.2", "250", "200", "240", "FAIL"};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(row[0][i].value_or("NULL"), expected[i]) << "column " << i;
}

TEST_F(RecordsStore, ASchemaNewerThanTheProgramIsRefused) {
  { records::RecordStore store(target()); }
  records::connect(target())->run("INSERT INTO schema_version (version) VALUES (3)");
  try {
    records::RecordStore store(target());
    FAIL() << "a database of schema version 3 was taken";
  } catch (const records::DatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("schema version 3; this program knows versions up to 2"), std::string::npos)
        << error.what();
  }
}

TEST(RecordsFigures, ProcessCapabilityFromLimitsAndSpread) {
  struct Case {
    double mean, stddev;
    std::optional<double> low, high, cpk;
  } cases[] = {
      {220, 10, 200, 240, 0.6667},                  // centred
      {230, 10, 200, 240, 0.3333},                  // nearer the high limit
      {5.1125, 0.029860788, std::nullopt, 6.0, 9.9071},  // high limit only
      {5.1125, 0.029860788, 5.0, std::nullopt, 1.2558},  // low limit only
      {220, 0, 200, 240, std::nullopt},             // no spread: no figure
      {220, 10, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto cpk = records::process_capability(c.mean, c.stddev, c.low, c.high);
    ASSERT_EQ(cpk.has_value(), c.cpk.has_value()) << c.mean << " " << c.stddev;
    if (cpk) {
      EXPECT_NEAR(*cpk, *c.cpk, 1e-4) << c.mean << " " << c.stddev;
    }
  }
}

TEST_F(RecordsStore, MeasurementFiguresMatchAHandWorkedTable) {
  records::RecordStore store(target());
  const double scores[] = {210, 215, 220, 225, 230};
  for (int i = 0; i < 5; ++i) {
    store.store_line(journal_of({{1 + i % 2, "s" + std::to_string(i), line::Outcome::PASS, i * 30, scores[i]}}));
  }
  store.store_line(journal_of({{3, "late", line::Outcome::PASS, 4000, 500}}));  // outside --until

  records::Filters filters;
  filters.until = "2026-12-16T23:30:00.000Z";
  const auto figures = records::measurement_figures(store.database(), filters, std::string("mcu_score"));
  ASSERT_EQ(figures.size(), 1u);
  EXPECT_EQ(figures[0].count, 5);
  EXPECT_NEAR(figures[0].mean, 220.0, 1e-9);
  EXPECT_NEAR(figures[0].stddev, 7.905694, 1e-6);
  ASSERT_TRUE(figures[0].cpk);
  EXPECT_NEAR(*figures[0].cpk, 0.843274, 1e-6);
  EXPECT_EQ(*figures[0].low, 200);
  EXPECT_EQ(*figures[0].high, 240);
}

TEST(RecordsFigures, TimesAreReadInTheRecordsForm) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  } cases[] = {
      {"2026-12-16", "2026-12-16T00:00:00.000Z"},
      {"2026-12-16T23:01", "2026-12-16T23:01:00.000Z"},
      {"2026-12-16 23:01:02.5Z", "2026-12-16T23:01:02.500Z"},
      {"2026-12-16T23:01:02.123456", "2026-12-16T23:01:02.123Z"},
      {"2026-02-30", nullptr},
      {"2026-12-16T24:00", nullptr},
      {"yesterday", nullptr},
      {"2026-12-16'; DROP TABLE cycles; --", nullptr},
  };
  for (const Case& c : cases) {
    const auto time = records::canonical_time(c.text);
    EXPECT_EQ(time.value_or("refused"), c.canonical ? c.canonical : "refused") << c.text;
  }
}

}  // namespace
