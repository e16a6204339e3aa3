#pragma once
// The serial number of a device without an ATE tag: kept in "serial_number.txt" in the working
// directory, and advanced after each result file written under it.
#include <filesystem>
#include <optional>
#include <string>

#include "chip_test/text_excerpt.h"

namespace chip_test {

inline constexpr const char* SERIAL_NUMBER_FILE = "serial_number.txt";
inline constexpr const char* DEFAULT_SERIAL_NUMBER = "001";
// More than this in the file is not a serial number (blanks around the number included).
inline constexpr size_t MAX_SERIAL_FILE_BYTES = 256;  // room for the longest legal file name
inline constexpr size_t MAX_FILE_NAME_BYTES = 255;    // the longest name Linux, Windows and macOS folders take

// "dut_{serial}_test_res.txt": the result file of a device.
inline std::string result_file_name(const std::string& serial) { return "dut_" + serial + "_test_res.txt"; }

// A serial number becomes part of a file name: only ASCII letters, digits, '-' and '_', and at
// least one of them.
bool valid_serial_number(const std::string& serial);

// The number after `serial` read as a decimal whole number, with leading zeros to at least three
// digits ("009" gives "010", "999" gives "1000"); nothing when it is not a decimal number.
std::optional<std::string> next_serial_number(const std::string& serial);

struct StoredSerial {
  std::string serial;  // the file's content without white space at either end, or "001"
  // The file exists but cannot be read, is no plain file (a FIFO, a link to nothing), holds no
  // decimal number (or too much to be one), or its next number would make no file name.
  std::optional<std::string> error;
};
StoredSerial read_serial_number(const std::filesystem::path& dir);

// Held while a serial number is read, used and advanced, so two threads or two programs never
// take the same number: an exclusive lock on the folder that holds the file (the link's target
// for a linked file), so no file is added beside the results.
class SerialNumberLock {
 public:
  explicit SerialNumberLock(const std::filesystem::path& dir);
  ~SerialNumberLock();
  SerialNumberLock(const SerialNumberLock&) = delete;
  SerialNumberLock& operator=(const SerialNumberLock&) = delete;

 private:
  int fd_ = -1;
};

// Replaces the file's content with `serial`, whole or not at all. Nothing on success.
std::optional<std::string> write_serial_number(const std::filesystem::path& dir, const std::string& serial);

}  // namespace chip_test
