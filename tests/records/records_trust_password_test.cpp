// A password never leaks: the records URL is refused in every form that could carry one, the
// refusal never repeats it and no file is made of it; the password itself comes from PGPASSWORD
// or a password file, tried against a server that asks for scram-sha-256 passwords.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "records/records_target.h"
#include "records_support.h"
#include "support/postgres_server.h"

namespace {

constexpr const char* SECRET = "s3cr3t-Pw";

TEST(RecordsTrustPassword, EveryFormOfAPasswordIsRefusedWithoutRepeatingIt) {
  const char* forms[] = {
      "postgresql://line:s3cr3t-Pw@db.lab/line1",
      "postgresql://line@db.lab/line1?password=s3cr3t-Pw",
      "postgresql://line@db.lab/line1?pass%77ord=s3cr3t-Pw",
      "postgres://line@db.lab/line1?sslmode=require&%70assword=s3cr3t-Pw",
      "postgresql://line@db.lab/line1?sslpassword=s3cr3t-Pw",
      "host=db.lab dbname=line1 password=s3cr3t-Pw",
      "  dbname = line1 user=line password='s3cr3t-Pw'",
  };
  RecordsScratch scratch;
  for (const char* form : forms) {
    std::string error;
    EXPECT_FALSE(records::parse_records_target(form, &error)) << form;
    EXPECT_FALSE(has(error, SECRET)) << error;
    const RunResult figures = scratch.sondel({"--yield", "--records", form});
    EXPECT_EQ(figures.status, 2) << form << figures.err;
    EXPECT_FALSE(has(figures.err + figures.out, SECRET)) << figures.err;
  }
  // From the environment, as a station sets it: the line run stops before it makes any file.
  const auto before = std::distance(std::filesystem::directory_iterator(scratch.path()), {});
  const RunResult run = scratch.line_run({"--sim", "1"}, "SONDEL_RECORDS=" + quote(forms[5]));
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_TRUE(has(run.err, "keyword string")) << run.err;
  EXPECT_FALSE(has(run.err + run.out, SECRET)) << run.err;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), before);
}

TEST(RecordsTrustPassword, TheShownUrlKeepsOnlyTheServerAndTheDatabase) {
  const auto target = records::parse_records_target("postgresql://line@db.lab:5433/line1?sslmode=require&passfile=/x", nullptr);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->shown(), "postgresql://line@db.lab:5433/line1");
}

class RecordsTrustPasswordServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PostgresServer::missing(), "");
    ASSERT_EQ(server.start(), "");
    server.sql("CREATE ROLE line_station LOGIN PASSWORD 'st-Pw'");
    server.sql("CREATE DATABASE line1 OWNER line_station");
    scratch.write("results.jsonl", journal_of({{1, "5d01", line::Outcome::PASS, 0}, {2, "5d02", line::Outcome::FAIL, 0, 250}}));
  }
  RunResult sync(const std::string& environment) const {
    return scratch.sondel({"--records-sync", "--records", server.url("line1", "line_station"), "results.jsonl"}, environment);
  }
  long long stored() const {
    const auto tables = server.sql("SELECT count(*) FROM information_schema.tables WHERE table_name = 'cycles'", "line1");
    if (tables.at(0).at(0) == "0") return 0;
    return std::stoll(server.sql("SELECT count(*) FROM cycles", "line1").at(0).at(0));
  }

  PostgresServer server{PostgresServer::Logins::PASSWORD};
  RecordsScratch scratch;
};

TEST_F(RecordsTrustPasswordServer, ThePasswordComesFromPgpasswordOrAPasswordFile) {
  const std::string no_file = "PGPASSFILE=" + quote(scratch.at("none"));
  const struct {
    std::string environment;
    const char* refusal;
  } refused[] = {{"-u PGPASSWORD " + no_file, "no password supplied"},
                 {"PGPASSWORD=wrong-Pw " + no_file, "password authentication failed for user \"line_station\""}};
  for (const auto& r : refused) {
    const RunResult run = sync(r.environment);
    EXPECT_EQ(run.status, 1) << r.environment << run.err;
    EXPECT_TRUE(has(run.err, r.refusal)) << run.err;
    EXPECT_FALSE(has(run.err, "wrong-Pw")) << run.err;
  }
  EXPECT_EQ(stored(), 0);

  const RunResult from_environment = sync("PGPASSWORD=st-Pw " + no_file);
  EXPECT_EQ(from_environment.status, 0) << from_environment.err;
  EXPECT_EQ(stored(), 2);

  scratch.write("pgpass", "127.0.0.1:" + std::to_string(server.port()) + ":line1:line_station:st-Pw\n");
  ::chmod(scratch.at("pgpass").c_str(), 0600);  // libpq ignores a password file others may read
  line::RecordFile(scratch.at("results.jsonl")).append(record_of({3, "5d03", line::Outcome::PASS, 5}));
  const RunResult from_file = sync("-u PGPASSWORD PGPASSFILE=" + quote(scratch.at("pgpass")));
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_TRUE(has(from_file.out, "records: 1 stored, 2 already there")) << from_file.out;
  EXPECT_EQ(stored(), 3);
}

}  // namespace
