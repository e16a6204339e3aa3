// The records store against a real PostgreSQL 15 started by the test: two programs writing at
// once, the server going away mid-line, a role that may not insert or not log in, and the same
// figures as SQLite gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "records/pending_sender.h"
#include "records/record_store.h"
#include "records_support.h"
#include "support/postgres_server.h"

namespace {

class PostgresRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing package fails the test: CI installs it with scripts/setup.sh.
    ASSERT_EQ(PostgresServer::missing(), "");
    ASSERT_EQ(server.start(), "");
    server.sql("CREATE DATABASE line1");
  }
  std::string url(const std::string& user = "postgres") const { return server.url("line1", user); }
  records::RecordsTarget target() const { return {records::Engine::POSTGRESQL, url()}; }
  long long count(const std::string& sql) const { return std::stoll(server.sql(sql, "line1").at(0).at(0)); }
  std::vector<std::string> journal_lines(const std::string& file = "results.jsonl") const { return scratch.lines(file); }

  PostgresServer server;
  RecordsScratch scratch;
};

TEST_F(PostgresRecords, TwoProgramsWithFourSlotsEachStoreEveryCycleOnce) {
  // Both programs share the folder's journal, so each sends the other's lines too.
  const std::string command = std::string(CLEAR_SONDEL_ENVIRONMENT) + "cd " + quote(scratch.path().string()) + " && env SONDEL_FIXED_WAIT_SCALE=0 SONDEL_HARNEL_UTIL=" +
                              quote(scratch.script("util", "exit 0")) + " SONDEL_MEASURE=" +
                              quote(scratch.script("measure", "echo '1.5 mA'")) + " ";
  const std::string one = quote(SONDEL_BINARY) + " --chip-test suite.xml --sim 4 --records " + quote(url());
  const std::string both = command + "sh -c '" + one + " >out1.txt 2>err1.txt & " + one + " >out2.txt 2>err2.txt & wait'";
  ASSERT_EQ(std::system(both.c_str()), 0);
  for (const char* out : {"out1.txt", "out2.txt"}) EXPECT_FALSE(has(scratch.read(out), "waiting")) << scratch.read(out);

  const auto lines = journal_lines();
  ASSERT_EQ(lines.size(), 8u);
  long long tests = 0;
  for (const std::string& line : lines)
    for (size_t at = line.find("\"name\":"); at != std::string::npos; at = line.find("\"name\":", at + 1)) ++tests;
  EXPECT_EQ(count("SELECT count(*) FROM cycles"), 8);
  EXPECT_EQ(count("SELECT count(DISTINCT port) FROM cycles"), 8);
  EXPECT_EQ(count("SELECT count(*) FROM measurements"), tests);
}

TEST_F(PostgresRecords, ServerAwayMidLineEveryRecordArrivesOnceInOrder) {
  const std::string journal = scratch.at("results.jsonl");
  auto append = [&](int from, int count) {
    for (int i = from; i < from + count; ++i)
      line::RecordFile(journal).append(record_of({1 + i % 4, "5d" + std::to_string(i), line::Outcome::PASS, i}));
  };
  const records::SenderTimings quick{std::chrono::milliseconds(10), std::chrono::milliseconds(50), std::chrono::milliseconds(10)};
  const auto limit = std::chrono::seconds(30);
  {
    records::PendingSender sender(journal, target(), quick);
    sender.start();
    append(0, 3);
    EXPECT_EQ(sender.settle(limit), 0u);

    server.stop();
    append(3, 3);  // the cycles go on: only a file is written
    sender.notify();
    EXPECT_EQ(sender.settle(limit), 3u);  // back after one failed try, not after the limit
    EXPECT_EQ(sender.waiting(), 3u);

    ASSERT_EQ(server.start(), "");
    append(6, 2);
    EXPECT_EQ(sender.settle(limit), 0u);
  }
  // Sent once more from the start (the mark lost): stored once all the same.
  std::filesystem::remove(records::PendingSender::mark_path(journal, target()));
  records::PendingSender again(journal, target(), quick);
  EXPECT_EQ(again.waiting(), 8u);
  again.start();
  EXPECT_EQ(again.settle(limit), 0u);

  EXPECT_EQ(count("SELECT count(*) FROM cycles"), 8);
  // In journal order: each cycle went in its own transaction, one after the other.
  const auto rows = server.sql("SELECT serial FROM cycles ORDER BY xmin::text::bigint", "line1");
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][0], "5d" + std::to_string(i));
}

TEST_F(PostgresRecords, AHeadlessRunWithTheServerAwayLeavesItsRecordsForTheNextRun) {
  server.stop();
  const RunResult away = scratch.line_run({"--sim", "2", "--records", url()});
  EXPECT_EQ(away.status, 0) << away.out << away.err;  // the devices passed
  EXPECT_TRUE(has(away.out, "records: 2 waiting for the database")) << away.out;
  EXPECT_TRUE(has(away.err, "cannot connect to the records database")) << away.err;

  ASSERT_EQ(server.start(), "");
  const RunResult back = scratch.line_run({"--sim", "2", "--records", url()});
  EXPECT_EQ(back.status, 0) << back.out << back.err;
  EXPECT_FALSE(has(back.out, "waiting")) << back.out;
  EXPECT_EQ(count("SELECT count(*) FROM cycles"), 4);
}

TEST_F(PostgresRecords, ARoleWithoutInsertRightsLeavesRecordsWaiting) {
  { records::RecordStore store(target()); }  // the tables, made by the line's owner
  server.sql("CREATE ROLE reader LOGIN; GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader", "line1");
  const RunResult run = scratch.line_run({"--sim", "1", "--records", url("reader")});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(has(run.out, "records: 1 waiting for the database")) << run.out;
  EXPECT_TRUE(has(run.err, "ERROR")) << run.err;
  EXPECT_TRUE(has(run.err, "permission denied for table cycles")) << run.err;
  EXPECT_EQ(count("SELECT count(*) FROM cycles"), 0);
}

TEST_F(PostgresRecords, ALoginTheServerRefusesLeavesRecordsWaitingAndIsNamed) {
  { records::RecordStore store(target()); }
  server.sql("CREATE ROLE locked NOLOGIN");
  const struct {
    const char* user;
    const char* refusal;
  } cases[] = {{"ghost", "role \"ghost\" does not exist"}, {"locked", "role \"locked\" is not permitted to log in"}};
  int waiting = 0;
  for (const auto& c : cases) {
    const RunResult run = scratch.line_run({"--sim", "1", "--records", url(c.user)});
    EXPECT_EQ(run.status, 0) << c.user << run.out << run.err;
    EXPECT_TRUE(has(run.out, "records: " + std::to_string(++waiting) + " waiting for the database")) << c.user << run.out;
    EXPECT_TRUE(has(run.err, c.refusal)) << c.user << run.err;
    const RunResult figures = scratch.sondel({"--yield", "--records", url(c.user)});
    EXPECT_EQ(figures.status, 1) << c.user << figures.out << figures.err;
    EXPECT_TRUE(has(figures.err, "cannot connect to the records database")) << c.user << figures.err;
  }
  EXPECT_EQ(count("SELECT count(*) FROM cycles"), 0);
}

TEST_F(PostgresRecords, TheSameFiguresAsSqlite) {
  std::vector<CycleSketch> history;
  for (int i = 0; i < 40; ++i)
    history.push_back({1 + i % 4, "5d" + std::to_string(i % 30), i % 9 == 4 ? line::Outcome::FAIL : line::Outcome::PASS,
                       i * 600, double(205 + (i * 7) % 30), i % 3 ? "evk" : "dk", i % 11 == 3});
  scratch.write("results.jsonl", journal_of(history));
  for (const std::string& where : {url(), std::string("line.sqlite")})
    ASSERT_EQ(scratch.sondel({"--records-sync", "--records", where, "results.jsonl"}).status, 0) << where;
  for (const std::vector<std::string>& filter : {std::vector<std::string>{}, {"--since", "2026-12-17T02:00", "--board", "evk"}}) {
    std::vector<std::string> on_server{"--yield", "--records", url()}, local{"--yield", "--records", "line.sqlite"};
    on_server.insert(on_server.end(), filter.begin(), filter.end());
    local.insert(local.end(), filter.begin(), filter.end());
    const RunResult a = scratch.sondel(on_server), b = scratch.sondel(local);
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_TRUE(has(a.out, "mcu_score")) << a.out;
  }
}

}  // namespace
