// Records that always arrive, on SQLite: a journal moved or cut behind the sender's back, a
// record the database refuses between good ones, a torn last line, a second database, and a
// second program holding the file.
#include <gtest/gtest.h>

#include <thread>

#include "records/pending_sender.h"
#include "records/record_store.h"
#include "records_support.h"

namespace {

using records::Engine;

const records::SenderTimings QUICK{std::chrono::milliseconds(10), std::chrono::milliseconds(50), std::chrono::milliseconds(10)};
constexpr std::chrono::seconds SETTLE{30};

long long count_of(const records::RecordsTarget& target, const std::string& sql) {
  return std::stoll(*records::connect(target)->run(sql).at(0).at(0));
}

int count_in(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// What an operator does to the journal between two runs, and whether the sender must notice.
struct JournalChange {
  const char* name;
  const char* shell;
  bool warned;
};

TEST(RecordsTrust, AJournalChangedBetweenRunsLosesNoRecord) {
  const JournalChange changes[] = {
      {"moved aside", "mkdir archive && mv results.jsonl archive/", true},
      {"truncated as logrotate does", "cp results.jsonl old.jsonl && : > results.jsonl", true},
      {"deleted", "rm results.jsonl", true},
      {"copied back", "cp results.jsonl copy.jsonl && rm results.jsonl && cp copy.jsonl results.jsonl", false},
  };
  for (const JournalChange& change : changes) {
    RecordsScratch scratch;
    ASSERT_EQ(scratch.line_run({"--sim", "2"}).status, 0) << change.name;
    ASSERT_EQ(std::system(("cd " + quote(scratch.path().string()) + " && " + change.shell).c_str()), 0) << change.name;
    std::string errors;
    for (int run = 0; run < 2; ++run) {
      const RunResult next = scratch.line_run({"--sim", "2"});
      EXPECT_EQ(next.status, 0) << change.name << next.out << next.err;
      EXPECT_FALSE(has(next.out, "waiting")) << change.name << next.out;
      errors += next.err;
    }
    EXPECT_EQ(count_of({Engine::SQLITE, scratch.at("results.sqlite")}, "SELECT count(*) FROM cycles"), 6) << change.name;
    EXPECT_EQ(count_in(errors, "is not the journal its mark"), change.warned ? 1 : 0) << change.name << "\n" << errors;
  }
}

TEST(RecordsTrust, SyncMovesTheMarkPastWhatItLoaded) {
  RecordsScratch scratch;
  scratch.write("results.jsonl", journal_of({{1, "5d01", line::Outcome::PASS, 0}, {2, "5d02", line::Outcome::PASS, 1}}));
  const RunResult sync = scratch.sondel({"--records-sync", "results.jsonl"});
  ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
  const records::PendingSender sender(scratch.at("results.jsonl"), {Engine::SQLITE, scratch.at("results.sqlite")});
  EXPECT_EQ(sender.waiting(), 0u);
}

TEST(RecordsTrust, EachDatabaseHasItsOwnMark) {
  RecordsScratch scratch;
  const std::string journal = scratch.at("results.jsonl");
  scratch.write("results.jsonl", journal_of({{1, "5d01", line::Outcome::PASS, 0}, {2, "5d02", line::Outcome::PASS, 1}}));
  for (const char* file : {"old.sqlite", "new.sqlite"}) {
    const records::RecordsTarget target{Engine::SQLITE, scratch.at(file)};
    records::PendingSender sender(journal, target, QUICK);
    sender.start();
    EXPECT_EQ(sender.settle(SETTLE), 0u) << file;
    sender.stop();
    EXPECT_EQ(count_of(target, "SELECT count(*) FROM cycles"), 2) << file;
  }
}

TEST(RecordsTrust, ATornLastLineWaitsForItsEnd) {
  RecordsScratch scratch;
  const std::string journal = scratch.at("results.jsonl");
  const std::string first = journal_of({{1, "5d01", line::Outcome::PASS, 0}});
  const std::string second = journal_of({{2, "5d02", line::Outcome::PASS, 1}});
  const size_t cut = second.size() / 2;
  scratch.write("results.jsonl", first + second.substr(0, cut));
  const records::RecordsTarget target{Engine::SQLITE, scratch.at("results.sqlite")};
  records::PendingSender sender(journal, target, QUICK);
  sender.start();
  EXPECT_EQ(sender.settle(SETTLE), 0u);
  std::ofstream(journal, std::ios::app | std::ios::binary) << second.substr(cut);
  sender.notify();
  EXPECT_EQ(sender.settle(SETTLE), 0u);
  sender.stop();
  EXPECT_EQ(count_of(target, "SELECT count(*) FROM cycles"), 2);
  EXPECT_EQ(count_of(target, "SELECT count(*) FROM measurements"), 8);
}

// The database refuses slot 2's tests: its cycle goes with them (one transaction), is set aside
// with the reason, and the cycles around it are stored.
TEST(RecordsTrust, ARefusedRecordIsSetAsideAndTheOthersArrive) {
  RecordsScratch scratch;
  const records::RecordsTarget target{Engine::SQLITE, scratch.at("results.sqlite")};
  { records::RecordStore store(target); }
  records::connect(target)->run(
      "CREATE TRIGGER refuse_slot_2 BEFORE INSERT ON measurements WHEN (SELECT slot FROM cycles WHERE cycle_id = NEW.cycle_id) = 2"
      " BEGIN SELECT RAISE(ABORT, 'slot 2 is not wanted here'); END");

  const RunResult run = scratch.line_run({"--sim", "3"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(has(run.out, "records: 1 refused by the database, see results.rejected.jsonl")) << run.out << run.err;
  EXPECT_FALSE(has(run.out, "waiting")) << run.out;
  EXPECT_EQ(count_of(target, "SELECT count(*) FROM cycles"), 2);
  EXPECT_EQ(count_of(target, "SELECT count(*) FROM cycles WHERE slot = 2"), 0);
  EXPECT_EQ(count_of(target, "SELECT count(*) FROM measurements WHERE cycle_id NOT IN (SELECT cycle_id FROM cycles)"), 0);

  const auto set_aside = scratch.lines("results.rejected.jsonl");
  ASSERT_EQ(set_aside.size(), 1u);
  const auto entry = nlohmann::json::parse(set_aside[0]);
  EXPECT_TRUE(has(entry["reason"].get<std::string>(), "slot 2 is not wanted here")) << set_aside[0];
  EXPECT_EQ(entry["record"]["slot"], 2);

  // --records-sync sets it aside too, says so, and stores the others.
  const RunResult sync = scratch.sondel({"--records-sync", "--records", "other.sqlite", "results.jsonl"});
  EXPECT_EQ(sync.status, 0) << sync.out << sync.err;
  EXPECT_TRUE(has(sync.out, "records: 3 stored")) << sync.out;
  scratch.write("copy.jsonl", scratch.read("results.jsonl"));
  const RunResult refused = scratch.sondel({"--records-sync", "copy.jsonl"});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_TRUE(has(refused.out, "records: 1 refused by the database, see results.rejected.jsonl")) << refused.out;
  EXPECT_EQ(scratch.lines("results.rejected.jsonl").size(), 2u);
}

TEST(RecordsTrust, TheYieldAndTheStoreTakeTheSameLines) {
  RecordsScratch scratch;
  auto without_station = nlohmann::ordered_json::parse(journal_of({{3, "5d03", line::Outcome::PASS, 2}}));
  without_station.erase("station");
  scratch.write("results.jsonl", journal_of({{1, "5d01", line::Outcome::PASS, 0}, {2, "5d02", line::Outcome::FAIL, 1}}) +
                                     without_station.dump() + "\n");
  const RunResult file = scratch.sondel({"--yield", "results.jsonl"});
  EXPECT_TRUE(has(file.out, "records: 2 (2 with a device verdict, 0 station faults, 0 aborted), lines skipped: 1")) << file.out;
  const RunResult sync = scratch.sondel({"--records-sync", "results.jsonl"});
  EXPECT_TRUE(has(sync.out, "records: 2 stored, 0 already there, lines skipped: 1")) << sync.out;
}

// Two programs of a station share results.sqlite: one waits while the other writes.
TEST(RecordsTrust, AWriterWaitsForAnotherProgramsTransaction) {
  RecordsScratch scratch;
  const records::RecordsTarget target{Engine::SQLITE, scratch.at("results.sqlite")};
  { records::RecordStore store(target); }
  const auto holder = records::connect(target);
  holder->run("BEGIN IMMEDIATE");
  holder->run("INSERT INTO schema_version (version) SELECT max(version) FROM schema_version");
  records::StoreResult result = records::StoreResult::NOT_A_RECORD;
  std::string failure;
  std::thread writer([&] {
    try {
      records::RecordStore store(target);
      result = store.store_line(journal_of({{1, "5d01", line::Outcome::PASS, 0}}));
    } catch (const records::DatabaseError& error) {
      failure = error.what();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  holder->run("ROLLBACK");
  writer.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(result, records::StoreResult::STORED);
}

}  // namespace
