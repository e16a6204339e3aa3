#pragma once
// The record of one finished chip test cycle: one JSON object on one line of "results.jsonl",
// in the measurement model of test executives (each test a name, an outcome, a value with its
// unit and limits where there are any). Written whole with one append, so many slots and several
// programs can share the file.
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json_fwd.hpp>

#include "chip_test/chip_tc_parser.h"
#include "chip_test/chip_test_results.h"

namespace line {

inline constexpr const char* RECORD_FILE = "results.jsonl";
inline constexpr int RECORD_SCHEMA_VERSION = 1;

// ERROR is a station fault (port, utility, instrument), never a device verdict.
enum class Outcome { PASS, FAIL, ERROR, ABORTED };
const char* outcome_text(Outcome outcome);
std::optional<Outcome> outcome_from_text(const std::string& text);

// NOT_RUN: reached but no result given (a verdict never given); SKIPPED: never run because an
// earlier step ended that path (the firmware not programmed, a fatal memory status); ERROR: the
// step a station fault cut short.
enum class TestOutcome { PASS, FAIL, NOT_RUN, ERROR, SKIPPED };

// Who gave a power verdict, and what the instrument measured.
struct VerdictSource {
  bool instrument = false;
  std::optional<double> value;
  std::string unit;
};
using VerdictSources = std::array<VerdictSource, 3>;  // TX current, RX current, retention

struct Measurement {
  std::string name;
  TestOutcome outcome = TestOutcome::NOT_RUN;
  std::optional<double> value;
  std::string unit;
  std::optional<double> low, high;
  std::string text;                          // the result as the page showed it
  std::vector<std::pair<int, int>> pairs;    // GPIO pin pairs
  std::string source;                        // power verdicts: "operator" or "instrument"
  std::string reason;                        // why a FAIL is no answer of the device's own
};

// What the suite's cases gave in this cycle, in the order they ran.
struct CycleFacts {
  const chip_test::TestSuiteParser* suite = nullptr;
  chip_test::ChipTestResults results;
  bool firmware_programmed = false;
  VerdictSources verdicts;
};
std::vector<Measurement> measurements(const CycleFacts& facts);
// How a cycle that gave no device result ended.
enum class Interruption { STATION_FAULT, STOPPED };
// The tests of a cycle a station fault or a stop ended: only what the device gave stays; the
// first test it did not give is ERROR after a station fault (the station kept it from being
// done), the ones never reached are left out. Nothing is a device failure for want of a result.
std::vector<Measurement> interrupted_measurements(const CycleFacts& facts, Interruption how);
// PASS when every test passed; FAIL when a test failed or gave no result.
Outcome device_outcome(const std::vector<Measurement>& tests);

struct SuiteIdentity {
  std::string file_name;
  std::string sha256;  // of the file's bytes; empty when it cannot be read
  static SuiteIdentity of(const std::filesystem::path& file);
};

struct CycleRecord {
  int slot = 1;
  std::string port;
  std::string serial;
  std::string serial_source;  // "ate_tag" or "file"; empty when no serial was taken
  Outcome outcome = Outcome::FAIL;
  std::string error;  // the station fault of an ERROR cycle
  SuiteIdentity suite;
  std::string platform, board;
  std::chrono::system_clock::time_point start, end;
  std::vector<Measurement> tests;
  // Not part of the line: why the line could not be written to the record file, if it could not.
  std::string record_problem;
};

// The object as one line, ending with a line feed.
std::string record_line(const CycleRecord& record);
// Whether a parsed journal line is a cycle record: the keys every reader of the journal relies
// on (slot, station, serial, outcome, start, end) with their kinds. The yield figures and the
// records database take and skip the same lines.
bool is_cycle_record(const nlohmann::json& object);

class RecordFile {
 public:
  // write(2) by default; a test puts a failing one in its place.
  using Writer = std::function<ssize_t(int fd, const void* data, size_t size)>;

  explicit RecordFile(std::filesystem::path path, Writer writer = {});
  // What keeps the file from taking records (a FIFO or a device would block or swallow them);
  // nothing for a regular file or none yet.
  std::optional<std::string> unusable() const;
  // One write of the whole line with O_APPEND, then flushed to disk. A tail a torn write left
  // gets its line feed first; a write that fails or falls short is cut off again, so the file
  // only ever holds whole lines. Nothing on success.
  std::optional<std::string> append(const CycleRecord& record) const { return append_line(record_line(record)); }
  // The same for a line `record_line` gave.
  std::optional<std::string> append_line(const std::string& line) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::optional<std::string> write_whole(int fd, const std::string& line) const;

  std::filesystem::path path_;
  Writer writer_;
};

}  // namespace line
