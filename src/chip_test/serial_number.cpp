#include "chip_test/serial_number.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "chip_test/atomic_file.h"

namespace chip_test {

namespace {

constexpr size_t MIN_SERIAL_DIGITS = 3;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string stripped(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  const auto begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

}  // namespace

bool valid_serial_number(const std::string& serial) {
  return !serial.empty() && std::all_of(serial.begin(), serial.end(), [](char c) {
    return is_ascii_digit(c) || is_ascii_letter(c) || c == '-' || c == '_';
  });
}

std::optional<std::string> next_serial_number(const std::string& serial) {
  if (serial.empty() || !std::all_of(serial.begin(), serial.end(), is_ascii_digit)) return std::nullopt;
  // Added digit by digit, so a number of any length advances.
  std::string next = serial;
  int position = static_cast<int>(next.size()) - 1;
  for (; position >= 0 && next[position] == '9'; --position) next[position] = '0';
  if (position < 0) next.insert(next.begin(), '1');
  else ++next[position];
  next.erase(0, std::min(next.find_first_not_of('0'), next.size() - 1));
  if (next.size() < MIN_SERIAL_DIGITS) next.insert(0, MIN_SERIAL_DIGITS - next.size(), '0');
  return next;
}

StoredSerial read_serial_number(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / SERIAL_NUMBER_FILE;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return {DEFAULT_SERIAL_NUMBER, std::nullopt};
  std::ifstream in(path, std::ios::binary);
  if (!in || std::filesystem::is_directory(path, error)) return {{}, "cannot read " + path.string()};
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return {{}, "cannot read " + path.string()};
  return {stripped(content), std::nullopt};
}

SerialNumberLock::SerialNumberLock(const std::filesystem::path& dir)
    : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  // A folder that cannot be locked is left unlocked: the read that follows reports the problem.
  if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

SerialNumberLock::~SerialNumberLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

std::optional<std::string> write_serial_number(const std::filesystem::path& dir, const std::string& serial) {
  return write_file_whole(dir / SERIAL_NUMBER_FILE, serial);
}

}  // namespace chip_test
