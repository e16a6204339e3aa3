/*
 * Runs the station once without a window and turns its records into a table and an exit status.
 * run_line_once gives each port a ProgressPrinter, all writing to one stream under one shared
 * mutex, and hands them to the Station by slot number. It refuses at once when the station reports
 * a problem, and it links the stop and hurry tokens to shut_down and hurry only for the length of
 * run_all. The records that come back feed print_summary and exit_status; timings_from_environment
 * scales the chip test's fixed waits from an environment variable.
 */
#include "line/headless_line.h"

#include <algorithm>

#include <cstdlib>
#include <iomanip>
#include <mutex>
#include <ostream>
#include <sstream>

#include "chip_test/result_log.h"
#include "line/station.h"
#include "utility/dbg_print.h"

namespace line {

namespace {

// The tests the device failed; a device that gave no result where one was due failed for want
// of it. Tests skipped or cut short by a station fault are not the device's failures.
std::string failed_tests(const CycleRecord& record) {
  // An ERROR cycle shows its station fault in place of test names, because its tests are not the
  // device's failures.
  if (!record.error.empty()) return record.error;
  std::string failed, without_result;
  for (const Measurement& test : record.tests) {
    if (test.outcome == TestOutcome::FAIL) failed += (failed.empty() ? "" : ",") + test.name;
    if (test.outcome == TestOutcome::NOT_RUN) without_result += (without_result.empty() ? "" : ",") + test.name;
  }
  // Failed tests win over tests without a result: A FAIL and B NOT_RUN give "A"; B NOT_RUN alone
  // gives "B (no result)"; neither gives "-". SKIPPED and ERROR tests are never listed.
  if (!failed.empty()) return failed;
  return without_result.empty() ? "-" : without_result + " (no result)";
}

std::string duration_text(const CycleRecord& record) {
  std::ostringstream text;
  // Seconds with one decimal: 12.34 s of wall clock prints as "12.3 s".
  text << std::fixed << std::setprecision(1) << std::chrono::duration<double>(record.end - record.start).count() << " s";
  return text.str();
}

}  // namespace

chip_test::ChipTestTimings timings_from_environment(chip_test::ChipTestTimings base) {
  chip_test::ChipTestTimings timings = std::move(base);
  const char* text = std::getenv(ENV_FIXED_WAIT_SCALE);
  // An unset or empty variable leaves the base timings as they are.
  if (!text || !*text) return timings;
  char* end = nullptr;
  const double scale = std::strtod(text, &end);
  // Any text after the number ("0.5x", "abc") or a negative scale leaves the waits unchanged; "0"
  // gives zero waits and "2" doubles them.
  if (*end || scale < 0) return timings;
  // Only these five waits are scaled; every other timing keeps its base value.
  for (double* wait : {&timings.retry_wait_s, &timings.item_wait_s, &timings.memory_end_wait_s, &timings.mcu_wait_s,
                       &timings.delay_unit_s})
    *wait *= scale;
  return timings;
}

int exit_status(const std::vector<CycleRecord>& records) {
  int status = EXIT_ALL_PASSED;
  for (const CycleRecord& record : records) {
    // Returns at the first station fault or unwritten record, so 3 wins over 1 whatever the order
    // of the records.
    if (record.outcome == Outcome::ERROR || !record.record_problem.empty()) return EXIT_STATION_FAULT;
    // An ABORTED cycle gives 1 as well, not only a FAIL.
    if (record.outcome != Outcome::PASS) status = EXIT_DEVICE_FAILED;
  }
  return status;
}

void print_summary(const std::vector<CycleRecord>& records, const std::filesystem::path& dir, std::ostream& out) {
  constexpr int SLOT_W = 6, SERIAL_W = 14, OUTCOME_W = 9, DURATION_W = 10, GAP = 2;
  // Ports and failure lists vary in length: their columns are as wide as their longest entry.
  size_t longest_port = 4, longest_failed = 12;
  for (const CycleRecord& record : records) {
    longest_port = std::max(longest_port, record.port.size());
    longest_failed = std::max(longest_failed, failed_tests(record).size());
  }
  const int PORT_W = static_cast<int>(longest_port) + GAP, FAILED_W = static_cast<int>(longest_failed) + GAP;
  out << std::left << std::setw(SLOT_W) << "slot" << std::setw(PORT_W) << "port" << std::setw(SERIAL_W) << "serial"
      << std::setw(OUTCOME_W) << "outcome" << std::setw(DURATION_W) << "duration" << std::setw(FAILED_W)
      << "failed tests" << "result file\n";
  for (const CycleRecord& record : records) {
    // A result file path is shown only for PASS and FAIL cycles, named by ResultLog from the
    // serial; ERROR and ABORTED cycles show "-".
    const bool has_file = record.outcome == Outcome::PASS || record.outcome == Outcome::FAIL;
    const std::string file = has_file ? (dir / chip_test::ResultLog::file_name(record.serial)).string() : "-";
    out << std::left << std::setw(SLOT_W) << record.slot << std::setw(PORT_W) << record.port << std::setw(SERIAL_W)
        << (record.serial.empty() ? "-" : record.serial) << std::setw(OUTCOME_W) << outcome_text(record.outcome)
        << std::setw(DURATION_W) << duration_text(record) << std::setw(FAILED_W) << failed_tests(record) << file << "\n";
  }
  // Record-file problems are listed after the table so they do not break its columns.
  for (const CycleRecord& record : records)
    if (!record.record_problem.empty())
      out << "slot " << record.slot << ": record not written: " << record.record_problem << "\n";
  out << std::flush;
}

void ProgressPrinter::line(const std::string& text) {
  std::lock_guard lock(mutex_);
  // std::endl flushes while the shared mutex is held, so the lines of different slots never
  // interleave.
  out_ << "slot " << slot_ << ": " << text << std::endl;
}

void ProgressPrinter::show_status(const std::string& text) { line(text); }

void ProgressPrinter::show_result(chip_test::ResultKey key, const std::string& text) {
  // Empty results and results equal to STR_RES_NA are not printed.
  if (text.empty() || text == chip_test::STR_RES_NA) return;
  // A space goes after "=" only when the text does not already start with one.
  line(std::string(chip_test::result_log_key(key)) + " =" + (text.front() == ' ' ? "" : " ") + text);
}

int run_line_once(LineSettings settings, const std::vector<std::string>& ports, VerdictGiver& verdicts, std::ostream& out,
                  std::stop_token stop, std::stop_token hurry) {
  // Declared before the printers and the station so it outlives both, and every printer locks this
  // same mutex.
  std::mutex out_mutex;
  std::vector<std::unique_ptr<ProgressPrinter>> printers;
  // Slots are numbered from 1; the display lookup and the status callback both index printers with
  // slot - 1.
  for (size_t i = 0; i < ports.size(); ++i) printers.push_back(std::make_unique<ProgressPrinter>(int(i) + 1, out, out_mutex));
  const std::filesystem::path dir = settings.dir;
  Station station(std::move(settings), ports, [&printers](int slot) -> chip_test::ChipTestDisplay& { return *printers[size_t(slot - 1)]; });
  if (auto problem = station.unusable()) {  // refused before anything runs, rather than hang on it
    dbg_print(DbgLevel::ERROR, *problem);
    return EXIT_STATION_FAULT;
  }
  // The callbacks are registered only after the unusable check and are destroyed before the
  // station. A token that has already stopped runs its callback at once.
  const std::stop_callback on_stop(stop, [&station] { station.shut_down(); });
  const std::stop_callback on_hurry(hurry, [&station] { station.hurry(); });
  const std::vector<CycleRecord> records = station.run_all(
      verdicts, [&printers](int slot, const std::string& line) { printers[size_t(slot - 1)]->show_status(line); });
  print_summary(records, dir, out);
  return exit_status(records);
}

}  // namespace line
