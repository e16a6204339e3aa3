// sondel's records modes run as a user runs them: a line run keeps its records in results.sqlite,
// `--records-sync` loads a journal, `--yield --records` gives the journal's figures, bad input
// gets a clear message and its exit status.
#include <gtest/gtest.h>

#include <sstream>

#include "records_support.h"

namespace {

// Cycles of two days on two boards: a device failing then passing its retest, one out of its
// limits, a station fault and an aborted cycle.
const std::vector<CycleSketch> LINE_HISTORY = {
    {1, "5d01", line::Outcome::FAIL, 0, 215, "evk", true},
    {2, "5d02", line::Outcome::PASS, 1, 225},
    {3, "5d03", line::Outcome::PASS, 2, 210, "dk"},
    {1, "5d01", line::Outcome::PASS, 86400, 220},
    {2, "5d04", line::Outcome::FAIL, 86401, 245},
    {3, "", line::Outcome::ERROR, 86402},
    {4, "5d05", line::Outcome::ABORTED, 86403, 230, "dk"},
};

// The lines from the second (the first counts skipped lines, which a database has none of)
// through the median cycle time: what `--yield FILE` prints.
std::string journal_figures(const std::string& output) {
  const size_t from = output.find('\n') + 1;
  const size_t to = output.find('\n', output.find("median cycle time"));
  return output.substr(from, to - from);
}

TEST(RecordsLine, ARunKeepsItsRecordsInSqliteByDefault) {
  RecordsScratch scratch;
  const RunResult run = scratch.line_run({"--sim", "2"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_FALSE(has(run.out, "waiting")) << run.out;
  const RunResult yield = scratch.sondel({"--yield", "--records", "results.sqlite"});
  ASSERT_EQ(yield.status, 0) << yield.err;
  EXPECT_TRUE(has(yield.out, "records: 2 (2 with a device verdict")) << yield.out;
  EXPECT_TRUE(has(yield.out, "mcu_score")) << yield.out;
  const RunResult from_file = scratch.sondel({"--yield", "results.jsonl"});
  EXPECT_EQ(journal_figures(yield.out), journal_figures(from_file.out));
}

TEST(RecordsLine, TheSameFiguresFromTheJournalAndFromTheDatabase) {
  RecordsScratch scratch;
  scratch.write("results.jsonl", journal_of(LINE_HISTORY) + "{\"slot\":1,\"ser\nnot a record\n");
  const RunResult sync = scratch.sondel({"--records-sync", "--records", "sqlite:line.sqlite", "results.jsonl"});
  ASSERT_EQ(sync.status, 0) << sync.err;
  EXPECT_TRUE(has(sync.out, "records: 7 stored, 0 already there, lines skipped: 2")) << sync.out;
  const RunResult again = scratch.sondel({"--records-sync", "--records=line.sqlite", "results.jsonl"});
  EXPECT_TRUE(has(again.out, "records: 0 stored, 7 already there")) << again.out;

  const RunResult file = scratch.sondel({"--yield", "results.jsonl"});
  const RunResult database = scratch.sondel({"--yield", "--records", "line.sqlite"});
  ASSERT_EQ(database.status, 0) << database.err;
  EXPECT_EQ(journal_figures(database.out), journal_figures(file.out));
  EXPECT_TRUE(has(database.out, "first-pass yield: 50.0 % (2 of 4)")) << database.out;
  EXPECT_TRUE(has(database.out, "yield per station:\n")) << database.out;
  // mcu_score over six cycles: 215 225 210 220 245 230.
  EXPECT_TRUE(has(database.out, "mcu_score           200       240       6        224.1667    12.4164     0.425")) << database.out;

  struct Filtered {
    std::vector<std::string> words;
    const char* shown;
  } filtered[] = {
      {{"--since", "2026-12-17"}, "records: 4 (2 with a device verdict, 1 station faults, 1 aborted)"},
      {{"--until", "2026-12-17T00:00"}, "records: 3 (3 with a device verdict"},
      {{"--board", "dk"}, "records: 2 (1 with a device verdict, 0 station faults, 1 aborted)"},
      {{"--station", "no-such-station"}, "records: 0 (0 with a device verdict"},
  };
  for (const Filtered& f : filtered) {
    std::vector<std::string> words{"--yield", "--records", "line.sqlite"};
    words.insert(words.end(), f.words.begin(), f.words.end());
    const RunResult run = scratch.sondel(words);
    EXPECT_TRUE(has(run.out, f.shown)) << f.words[0] << "\n" << run.out << run.err;
  }
}

TEST(RecordsLine, BadInputGetsAClearMessage) {
  RecordsScratch scratch;
  scratch.write("results.jsonl", journal_of(LINE_HISTORY));
  struct Case {
    std::vector<std::string> words;
    int status;
    const char* shown;
  } cases[] = {
      {{"--yield", "--records", "mysql://db.lab/line1"}, 2, "unknown records URL scheme 'mysql'"},
      {{"--yield", "--records", "postgresql://db.lab:5432"}, 2, "names no database"},
      {{"--yield", "--records", "postgresql://line:secret@db.lab/line1"}, 2, "PGPASSWORD"},
      {{"--yield", "--records", "line.sqlite", "--since", "yesterday"}, 2, "--since 'yesterday' is not a time"},
      {{"--yield", "--records", "line.sqlite", "--colour", "red"}, 2, "unknown option --colour"},
      {{"--yield", "--records", "postgresql://nobody@127.0.0.1:1/line1"}, 1, "cannot connect to the records database"},
      {{"--yield", "--records", "empty.sqlite"}, 1, "cannot open the records database empty.sqlite"},
      {{"--records-sync", "--records", "line.sqlite", "missing.jsonl"}, 1, "cannot read missing.jsonl"},
      {{"--records-sync", "--records", "line.sqlite"}, 2, "no journal file given"},
  };
  for (const Case& c : cases) {
    const RunResult run = scratch.sondel(c.words);
    EXPECT_EQ(run.status, c.status) << c.words.back() << "\n" << run.out << run.err;
    EXPECT_TRUE(has(run.err, c.shown)) << c.words.back() << "\n" << run.err;
    EXPECT_FALSE(has(run.out + run.err, "secret")) << run.out << run.err;
  }
  const RunResult line = scratch.line_run({"--sim", "1", "--records", "mysql://db.lab/line1"});
  EXPECT_EQ(line.status, 2) << line.out << line.err;
  EXPECT_TRUE(has(line.err, "unknown records URL scheme")) << line.err;
}

}  // namespace
