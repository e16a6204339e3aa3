#include "chip_test/serial_number.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "utility/atomic_file.h"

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

bool decimal(const std::string& text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit); }

}  // namespace

bool valid_serial_number(const std::string& serial) {
  return !serial.empty() && std::all_of(serial.begin(), serial.end(), [](char c) {
    return is_ascii_digit(c) || is_ascii_letter(c) || c == '-' || c == '_';
  });
}

std::optional<std::string> next_serial_number(const std::string& serial) {
  if (!decimal(serial)) return std::nullopt;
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
  const auto link = std::filesystem::symlink_status(path, error);
  if (link.type() == std::filesystem::file_type::not_found) return {DEFAULT_SERIAL_NUMBER, std::nullopt};
  const std::string refused = std::string(SERIAL_NUMBER_FILE) + " refused: ";
  const auto target = atomic_file::write_target(path);
  if (const auto* dangling = std::get_if<std::string>(&target)) return {{}, refused + *dangling};
  // Without blocking: a FIFO put there would otherwise hold the run (and the lock) until written to.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {{}, "cannot read " + path.string() + ": " + std::strerror(errno)};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return {{}, refused + "not a plain file"};
  }
  // Read no more than a serial number can take, so a huge file costs nothing and is not shown.
  std::string content(MAX_SERIAL_FILE_BYTES + 1, '\0');
  const ssize_t got = ::read(fd, content.data(), content.size());
  ::close(fd);
  if (got < 0) return {{}, "cannot read " + path.string() + ": " + std::strerror(errno)};
  content.resize(static_cast<size_t>(got));
  if (content.size() > MAX_SERIAL_FILE_BYTES)
    return {{}, refused + "longer than " + std::to_string(MAX_SERIAL_FILE_BYTES) + " bytes"};
  const std::string serial = stripped(content);
  if (!decimal(serial)) return {{}, refused + excerpt(serial) + " is not a decimal number"};
  // Found now, not after a device's whole cycle: the next number must make a file name too.
  const std::string next_name = result_file_name(*next_serial_number(serial));
  if (next_name.size() > MAX_FILE_NAME_BYTES)
    return {{}, refused + "the number after " + excerpt(serial) + " would give a file name longer than " +
                    std::to_string(MAX_FILE_NAME_BYTES) + " bytes"};
  return {serial, std::nullopt};
}

SerialNumberLock::SerialNumberLock(const std::filesystem::path& dir) {
  // The folder of the file itself: a counter shared by link is locked where it lives.
  const auto target = atomic_file::write_target(dir / SERIAL_NUMBER_FILE);
  const auto* file = std::get_if<std::filesystem::path>(&target);
  const std::filesystem::path folder = file ? file->parent_path() : dir;
  fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be locked is left unlocked: the read that follows reports the problem.
  if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

SerialNumberLock::~SerialNumberLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

std::optional<std::string> write_serial_number(const std::filesystem::path& dir, const std::string& serial) {
  return atomic_file::write_file_whole(dir / SERIAL_NUMBER_FILE, serial);
}

}  // namespace chip_test
