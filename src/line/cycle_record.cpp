/*
 * Turns the facts of one test cycle into a list of measurements and a one-line JSON record, and
 * appends such lines to a file. measurements walks CASE_TESTS and calls each writer whose case the
 * suite contains, in that fixed order. interrupted_measurements trims that list for a cycle cut
 * short, and device_outcome folds it into PASS or FAIL. record_line serialises a CycleRecord
 * together with the station and suite identity. RecordFile::append_line writes the line under an
 * exclusive flock, adding a newline first when the file's last line is unterminated.
 */
#include "line/cycle_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QSysInfo>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "ui_res/version.h"
#include "utility/atomic_file.h"

namespace line {

namespace {

using chip_test::ResultKey;
using json = nlohmann::ordered_json;

// Indexed by int(Outcome) and int(TestOutcome), so the texts must keep the order of those enums.
constexpr const char* OUTCOME_TEXTS[] = {"PASS", "FAIL", "ERROR", "ABORTED"};
constexpr const char* TEST_OUTCOME_TEXTS[] = {"PASS", "FAIL", "NOT_RUN", "ERROR", "SKIPPED"};
constexpr const char* AREAS[] = {chip_test::AREA_SRAM, chip_test::AREA_RRAM, chip_test::AREA_FLASH};
constexpr const char* PATTERNS[] = {"0x55", "0xaa"};

struct VerdictRow {
  const char* name;
  ResultKey key;
};
// Row i pairs with facts.verdicts[i] in add_power, so the two must stay in the same order.
constexpr VerdictRow VERDICT_ROWS[] = {
    {"tx_current", ResultKey::TX_ACTIVE}, {"rx_current", ResultKey::RX_ACTIVE}, {"retention_current", ResultKey::RETENTION}};

// Any area other than SRAM and RRAM maps to FLASH.
ResultKey area_key(const std::string& area) {
  if (area == chip_test::AREA_SRAM) return ResultKey::SRAM;
  return area == chip_test::AREA_RRAM ? ResultKey::RRAM : ResultKey::FLASH;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

Measurement named(std::string name, TestOutcome outcome) {
  Measurement test;
  test.name = std::move(name);
  test.outcome = outcome;
  return test;
}

// "Pass" / "Fail" texts of the page; anything else is a result not obtained.
TestOutcome verdict_outcome(const std::string& text) {
  // A prefix test, so "Pass:..." and "Failed" also count.
  if (text.rfind("Pass", 0) == 0) return TestOutcome::PASS;
  if (text.rfind("Fail", 0) == 0) return TestOutcome::FAIL;
  return TestOutcome::NOT_RUN;
}

bool has_result(const Measurement& test) { return test.outcome == TestOutcome::PASS || test.outcome == TestOutcome::FAIL; }

// The cases after the memory test act only on programmed firmware: without it they never ran.
Measurement gated(const CycleFacts& facts, std::string name, TestOutcome outcome) {
  // Only NOT_RUN becomes SKIPPED, and only when no firmware was programmed; PASS and FAIL are kept
  // as they are.
  if (outcome == TestOutcome::NOT_RUN && !facts.firmware_programmed) outcome = TestOutcome::SKIPPED;
  return named(std::move(name), outcome);
}

const std::string& reason_of(const CycleFacts& facts, ResultKey key) { return facts.results.reasons[int(key)]; }

void add_memory(std::vector<Measurement>& tests, const CycleFacts& facts) {
  // Areas are taken in AREAS order, and only those the suite enables. Each gives two tests, named
  // by area and pattern, whose outcome is read from markers such as "Pass:0x55" in that area's
  // result text.
  const auto& enabled = facts.suite->get_enable_mt_cases();
  bool earlier_fail = false, item_without_result = false;
  for (const char* area : AREAS) {
    if (std::find(enabled.begin(), enabled.end(), area) == enabled.end()) continue;
    const std::string& text = facts.results[area_key(area)];
    for (const char* pattern : PATTERNS) {
      Measurement test = named(std::string(area) + " " + pattern, TestOutcome::NOT_RUN);
      if (contains(text, std::string("Pass:") + pattern)) test.outcome = TestOutcome::PASS;
      else if (contains(text, std::string("Fail:") + pattern)) test.outcome = TestOutcome::FAIL;
      // The memory test stops at a fatal status, which fails its item: the items after it never ran.
      else if (earlier_fail) test.outcome = TestOutcome::SKIPPED;
      // Once any item fails, every later item with no marker is SKIPPED, in later areas too.
      earlier_fail = earlier_fail || test.outcome == TestOutcome::FAIL;
      item_without_result = item_without_result || !has_result(test);
      tests.push_back(test);
    }
  }
  // Programming follows a memory test that tested every item.
  const TestOutcome programming = facts.firmware_programmed ? TestOutcome::PASS
                                  : item_without_result     ? TestOutcome::SKIPPED
                                                            : TestOutcome::FAIL;
  // PASS when firmware was programmed; SKIPPED when some memory item had no result; FAIL when
  // every item had a result yet nothing was programmed.
  tests.push_back(named("firmware_programming", programming));
}

void add_ate_tag(std::vector<Measurement>& tests, const CycleFacts& facts) {
  const std::string& tag = facts.results[ResultKey::TS_SERIAL];
  // A tag equal to STR_RES_NA counts as not read.
  const bool read = !tag.empty() && tag != chip_test::STR_RES_NA;
  const std::string& refused = reason_of(facts, ResultKey::TS_SERIAL);  // the read was made
  Measurement test = named("ate_tag", TestOutcome::FAIL);  // no tag is no serial: the device fails
  // A read tag passes. Otherwise a recorded reason keeps FAIL and adds the reason. Otherwise FAIL
  // stays unless firmware was not programmed, in which case it becomes SKIPPED.
  if (read) {
    test.outcome = TestOutcome::PASS;
    test.text = tag;
  } else if (!refused.empty()) {
    test.reason = refused;
  } else if (!facts.firmware_programmed) {
    test.outcome = TestOutcome::SKIPPED;  // never read
  }
  tests.push_back(test);
}

void add_gpio(std::vector<Measurement>& tests, const CycleFacts& facts) {
  Measurement test = gated(facts, "gpio", verdict_outcome(facts.results[ResultKey::GPIO]));
  const auto& pins = facts.suite->get_pin_list();
  // Pins are taken two at a time and a lone last pin is left out, so 5 pins give 2 pairs.
  for (size_t i = 0; i + 1 < pins.size(); i += 2) test.pairs.emplace_back(int(pins[i]), int(pins[i + 1]));
  tests.push_back(test);
}

void add_mcu(std::vector<Measurement>& tests, const CycleFacts& facts) {
  const std::string& text = facts.results[ResultKey::MCU];
  Measurement test = gated(facts, "mcu_score", verdict_outcome(text));
  // The value is whatever follows the first ':'. With no ':', find gives npos, npos + 1 wraps to
  // 0, and the whole text is parsed.
  if (has_result(test)) test.value = std::stod(text.substr(text.find(':') + 1));
  // The limits are recorded even when no score was read.
  test.low = double(facts.suite->get_mcu_score_lower());
  test.high = double(facts.suite->get_mcu_score_upper());
  tests.push_back(test);
}

void add_power(std::vector<Measurement>& tests, const CycleFacts& facts) {
  for (size_t i = 0; i < std::size(VERDICT_ROWS); ++i) {
    const VerdictSource& source = facts.verdicts[i];
    Measurement test = gated(facts, VERDICT_ROWS[i].name, verdict_outcome(facts.results[VERDICT_ROWS[i].key]));
    if (has_result(test)) {
      // Source, value and unit are filled in only when the verdict text gave Pass or Fail.
      test.source = source.instrument ? "instrument" : "operator";
      test.value = source.value;
      test.unit = source.unit;
    }
    // A current measured while the chip ran no test is a Fail whatever was measured: say why.
    if (test.outcome == TestOutcome::FAIL) test.reason = reason_of(facts, VERDICT_ROWS[i].key);
    tests.push_back(test);
  }
}

using CaseWriter = void (*)(std::vector<Measurement>&, const CycleFacts&);
struct CaseTests {
  const char* name;
  CaseWriter add;
};
constexpr CaseTests CASE_TESTS[] = {{chip_test::CASE_MEMORY_TEST, add_memory},
                                    {chip_test::CASE_GET_ATE_TAG, add_ate_tag},
                                    {chip_test::CASE_IO_TEST, add_gpio},
                                    {chip_test::CASE_MCU_TEST, add_mcu},
                                    {chip_test::CASE_POWER_TEST, add_power}};

// Tests whose FAIL is read from a missing result (no tag, no programming): in a cycle that was cut
// short it only means the device got that far when a later test has a result.
constexpr const char* FAIL_WHEN_ABSENT[] = {"firmware_programming", "ate_tag"};

// Matched by test name against FAIL_WHEN_ABSENT.
bool fail_when_absent(const Measurement& test) {
  return std::any_of(std::begin(FAIL_WHEN_ABSENT), std::end(FAIL_WHEN_ABSENT),
                     [&](const char* name) { return test.name == name; });
}

// Milliseconds since the epoch are split into whole seconds for gmtime_r and a remainder; 1500 ms
// past a whole minute prints seconds 01 and the fraction .500.
std::string iso_utc(std::chrono::system_clock::time_point when) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(millis % 1000));
  return text;
}

json test_json(const Measurement& test) {
  // Optional numbers are written only when set, and text fields only when non-empty, so absent
  // values leave no key behind.
  json item{{"name", test.name}, {"outcome", TEST_OUTCOME_TEXTS[int(test.outcome)]}};
  if (test.value) item["value"] = *test.value;
  if (!test.unit.empty()) item["unit"] = test.unit;
  if (test.low) item["low"] = *test.low;
  if (test.high) item["high"] = *test.high;
  if (!test.text.empty()) item["text"] = test.text;
  if (!test.pairs.empty()) item["pairs"] = test.pairs;
  if (!test.source.empty()) item["source"] = test.source;
  if (!test.reason.empty()) item["reason"] = test.reason;
  return item;
}

}  // namespace

// outcome must be a valid Outcome, since it indexes the table directly.
const char* outcome_text(Outcome outcome) { return OUTCOME_TEXTS[int(outcome)]; }

std::optional<Outcome> outcome_from_text(const std::string& text) {
  for (size_t i = 0; i < std::size(OUTCOME_TEXTS); ++i)
    if (text == OUTCOME_TEXTS[i]) return Outcome(i);
  return std::nullopt;
}

bool is_cycle_record(const nlohmann::json& object) {
  // Checks only the shape the reader needs: an integer slot, five string fields, and an outcome
  // text it knows. Other keys are not looked at.
  if (!object.is_object() || !object.contains("slot") || !object["slot"].is_number_integer()) return false;
  for (const char* key : {"station", "serial", "outcome", "start", "end"})
    if (!object.contains(key) || !object[key].is_string()) return false;
  return bool(outcome_from_text(object["outcome"].get<std::string>()));
}

std::vector<Measurement> measurements(const CycleFacts& facts) {
  std::vector<Measurement> tests;
  // Tests come out in CASE_TESTS order, whatever order the suite lists its cases in.
  for (const CaseTests& known : CASE_TESTS)
    if (facts.suite->has_case(known.name)) known.add(tests, facts);
  return tests;
}

std::vector<Measurement> interrupted_measurements(const CycleFacts& facts, Interruption how) {
  const std::vector<Measurement> all = measurements(facts);
  std::vector<bool> given(all.size());
  bool later_given = false;
  // Walks backwards so that later_given tells, for each test, whether any later test was kept.
  for (size_t i = all.size(); i-- > 0;) {
    // A PASS or FAIL is kept, except that a FAIL of programming or the tag needs a later kept
    // result. So a tag FAIL followed by a gpio PASS stays, but a tag FAIL with nothing kept after
    // it is dropped.
    given[i] = has_result(all[i]) && (all[i].outcome == TestOutcome::PASS || later_given || !fail_when_absent(all[i]));
    later_given = later_given || given[i];
  }
  std::vector<Measurement> kept;
  // For a station fault, the first test left out is replaced by a single ERROR entry under its
  // name; other interruptions just drop the tests that are left out.
  bool fault_placed = how != Interruption::STATION_FAULT;
  for (size_t i = 0; i < all.size(); ++i) {
    if (given[i]) kept.push_back(all[i]);
    else if (!fault_placed) {
      kept.push_back(named(all[i].name, TestOutcome::ERROR));
      fault_placed = true;
    }
  }
  return kept;
}

Outcome device_outcome(const std::vector<Measurement>& tests) {
  // An empty list is a FAIL, so a cycle with no tests never passes.
  if (tests.empty()) return Outcome::FAIL;
  const bool all_passed =
      std::all_of(tests.begin(), tests.end(), [](const Measurement& t) { return t.outcome == TestOutcome::PASS; });
  return all_passed ? Outcome::PASS : Outcome::FAIL;
}

SuiteIdentity SuiteIdentity::of(const std::filesystem::path& file) {
  SuiteIdentity identity{file.filename().string(), {}};
  QFile in(QString::fromStdString(file.string()));
  if (!in.open(QIODevice::ReadOnly)) return identity;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // Only reached when the file opened; otherwise sha256 stays empty and only the file name is
  // kept.
  hash.addData(&in);
  identity.sha256 = hash.result().toHex().toStdString();
  return identity;
}

// Read once: the OS name comes from a file, and neither changes while the program runs.
static const std::string& station_name() {
  // A function-local static is initialised on the first call only, and the language makes that
  // initialisation thread-safe.
  static const std::string name = QSysInfo::machineHostName().toStdString();
  return name;
}
static const std::string& os_name() {
  static const std::string name = QSysInfo::prettyProductName().toStdString();
  return name;
}

std::string record_line(const CycleRecord& record) {
  json tests = json::array();
  for (const Measurement& test : record.tests) tests.push_back(test_json(test));
  // duration_s is rounded to milliseconds, so 12.34567 s is written as 12.346.
  const double duration = std::chrono::duration<double>(record.end - record.start).count();
  json object{{"slot", record.slot},
              {"port", record.port},
              {"serial", record.serial},
              {"outcome", outcome_text(record.outcome)},
              {"schema_version", RECORD_SCHEMA_VERSION},
              {"station", station_name()},
              {"program", "sondel"},
              {"program_version", TOOL_VERSION},
              {"suite_file", record.suite.file_name},
              {"suite_sha256", record.suite.sha256},
              {"os", os_name()},
              {"platform", record.platform},
              {"board", record.board},
              {"serial_source", record.serial_source},
              {"start", iso_utc(record.start)},
              {"end", iso_utc(record.end)},
              {"duration_s", std::round(duration * 1000) / 1000},
              {"tests", tests}};
  // error is written only when set, so a clean cycle's line has no error key.
  if (!record.error.empty()) object["error"] = record.error;
  // Invalid UTF-8 from a device or a port name is replaced, never a reason to lose the line.
  return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// A caller may pass its own writer with write's signature; an empty one means ::write.
RecordFile::RecordFile(std::filesystem::path path, Writer writer)
    : path_(std::move(path)), writer_(writer ? std::move(writer) : Writer(&::write)) {}

std::optional<std::string> RecordFile::unusable() const {
  struct stat status {};
  // A missing path is accepted because open with O_CREAT makes it; a stat failure for any other
  // reason also passes here.
  if (::stat(path_.c_str(), &status) != 0) return std::nullopt;  // made at the first record
  // Only a regular file is accepted; a directory, FIFO or device gets the message.
  if (S_ISREG(status.st_mode)) return std::nullopt;
  return path_.string() + " is not a regular file; records need one";
}

std::optional<std::string> RecordFile::write_whole(int fd, const std::string& line) const {
  // Under the file's lock, so the tail looked at and cut back is no other writer's line.
  if (::flock(fd, LOCK_EX) != 0) return std::string("cannot lock: ") + std::strerror(errno);
  const off_t end = ::lseek(fd, 0, SEEK_END);
  std::string text = line;
  char last = '\n';
  // If the file does not end in a newline, one is put before the new record so that it starts on
  // its own line.
  if (end > 0 && ::pread(fd, &last, 1, end - 1) == 1 && last != '\n') text.insert(text.begin(), '\n');
  // One write: with O_APPEND the kernel places the whole line at the end.
  const ssize_t written = writer_(fd, text.data(), text.size());
  // errno is saved at once, before other calls can change it.
  const int write_error = errno;
  std::optional<std::string> problem;
  if (written != ssize_t(text.size())) {
    problem = written < 0 ? atomic_file::error_text(write_error) : "short write (disk full?)";
    // After a partial write the file is cut back to its old end so no half line stays; if the cut
    // fails, the message says so.
    if (written > 0 && ::ftruncate(fd, end) != 0) *problem += std::string("; the torn line stays: ") + std::strerror(errno);
  } else if (::fsync(fd) != 0) {
    // fsync runs only after a full write, so a success here means the line was flushed as well as
    // written.
    problem = std::string("cannot flush: ") + std::strerror(errno);
  }
  ::flock(fd, LOCK_UN);
  return problem;
}

std::optional<std::string> RecordFile::append_line(const std::string& line) const {
  if (auto problem = unusable()) return problem;
  // With O_APPEND each write lands at the current end even when other processes append too.
  const int fd = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return "cannot open " + path_.string() + ": " + std::strerror(errno);
  std::optional<std::string> problem = write_whole(fd, line);
  ::close(fd);
  // The descriptor is closed whatever the result, which also drops any lock still held.
  if (problem) return "cannot append to " + path_.string() + ": " + *problem;
  return std::nullopt;
}

}  // namespace line
