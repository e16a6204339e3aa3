/*
 * Writes a device's result file. save_chip_test_log takes the serial number from the ATE tag in
 * the results or, while holding a folder lock, from the serial number file, whose stored number it
 * advances on disk before writing. It then writes the comma-separated text from result_log_text as
 * one whole file. Each failure is logged as an ERROR and returned as text.
 */
#include "chip_test/result_log.h"

#include "utility/atomic_file.h"
#include "chip_test/serial_number.h"
#include "utility/dbg_print.h"

namespace chip_test {

namespace {

constexpr const char* ROW_END = "\r\n";
// Row order of the file; row 0 is filled from the chosen serial, not from the results.
constexpr const char* LOG_KEYS[RESULT_COUNT] = {"ts_serial", "sram",       "rram",       "flash",          "gpio",
                                                "mcu",       "tx current", "rx current", "retention power"};

// Logs the problem and returns it, so each failure path is a single return.
std::optional<std::string> failed(const std::string& problem) {
  dbg_print(DbgLevel::ERROR, problem);
  return problem;
}

}  // namespace

std::vector<std::string> ResultLog::remove_stray_temporaries() const {
  std::vector<std::string> removed = atomic_file::remove_stray_temporaries(dir_);
  for (const std::string& name : removed)
    dbg_print(DbgLevel::WARN, "removed " + name + ", left in " + dir_.string() + " by an interrupted write");
  return removed;
}

const char* result_log_key(ResultKey key) { return LOG_KEYS[static_cast<int>(key)]; }

std::string csv_field(const std::string& text) {
  // Text with no comma, quote or line break comes back unchanged: 5 mA stays as it is, while 1,5
  // becomes "1,5".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string result_log_text(const std::string& serial, const ChipTestResults& results) {
  std::string text;
  for (int row = 0; row < RESULT_COUNT; ++row) {
    const std::string& value = row == 0 ? serial : results.texts[row];
    text += csv_field(LOG_KEYS[row]) + "," + csv_field(value) + ROW_END;
  }
  return text;
}

std::optional<std::string> ResultLog::save_chip_test_log(const ChipTestResults& results, SavedLog* saved) const {
  std::string serial = results[ResultKey::TS_SERIAL];
  // An empty or NA tag means the number comes from the serial number file; the lock lives until
  // return, covering the read, the advance and the write.
  const bool numbered = serial.empty() || serial == STR_RES_NA;
  std::optional<SerialNumberLock> lock;
  if (numbered) {
    lock.emplace(dir_);
    StoredSerial stored = read_serial_number(dir_);
    if (stored.error) return failed("result log not written: " + *stored.error);
    serial = stored.serial;
  }
  if (!valid_serial_number(serial))
    return failed("result log not written: serial number " + excerpt(serial) +
                  " refused; a serial number is made of letters, digits, '-' and '_' only");
  // The number is taken (on disk) before anything is written under it: a kill at any later
  // point skips a number, never gives it twice.
  const std::string next = numbered ? *next_serial_number(serial) : std::string();  // a stored number is decimal
  if (numbered)
    if (auto error = write_serial_number(dir_, next))
      return failed("result log not written: the serial number could not be advanced to " + next + ": " + *error);
  const std::string name = file_name(serial);
  if (auto error = atomic_file::write_file_whole(dir_ / name, result_log_text(serial, results))) {
    // Nothing was written under the number: it stays free for the next try.
    if (numbered) (void)write_serial_number(dir_, serial);
    return failed("result log not written: " + *error);
  }
  if (after_result_file_) after_result_file_();
  dbg_print(DbgLevel::INFO, "result log written: " + name);
  if (saved) *saved = {serial, numbered};
  return std::nullopt;
}

}  // namespace chip_test
