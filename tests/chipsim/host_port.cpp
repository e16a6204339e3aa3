/*
 * Drives the host end of a chip's port through a raw file descriptor. Writes go straight out.
 * Every read goes through fill, which polls until a deadline and appends whatever arrives to
 * pending_. read_all and read_event both consume pending_, so bytes left over after one event wait
 * there for the next read.
 */
#include "host_port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace chipsim_test {

HostPort::HostPort(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
  termios tio{};
  ::tcgetattr(fd_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd_, TCSANOW, &tio);
  ::tcflush(fd_, TCIOFLUSH);
}

HostPort::~HostPort() {
  if (fd_ >= 0) ::close(fd_);
}

void HostPort::write(const Bytes& bytes) {
  if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error(std::string("write: ") + std::strerror(errno));
}

bool HostPort::fill(std::chrono::steady_clock::time_point deadline) {
  // The time left is rounded down to whole milliseconds; it is clamped at zero below, so a
  // deadline that has passed polls once without waiting.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  pollfd pfd{fd_, POLLIN, 0};
  // Returns false on timeout, on a poll error, or when the descriptor is ready without POLLIN, as
  // on a hangup.
  if (::poll(&pfd, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0 || !(pfd.revents & POLLIN)) return false;
  uint8_t buf[512];
  const ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n <= 0) return false;
  pending_.insert(pending_.end(), buf, buf + n);
  return true;
}

Bytes HostPort::read_all(std::chrono::milliseconds first, std::chrono::milliseconds quiet) {
  // Waits up to `first` only when nothing is buffered yet, then keeps reading until a gap of
  // `quiet` passes with no byte.
  if (pending_.empty()) fill(std::chrono::steady_clock::now() + first);
  while (fill(std::chrono::steady_clock::now() + quiet)) {
  }
  return std::exchange(pending_, {});
}

std::optional<Bytes> HostPort::read_event(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Byte 2 is the parameter length, so an event takes 3 + length bytes: 04 0E 04 … makes 7. The
    // first byte is not checked to be 04.
    if (pending_.size() >= 3 && pending_.size() >= 3u + pending_[2]) {
      Bytes event(pending_.begin(), pending_.begin() + 3 + pending_[2]);
      pending_.erase(pending_.begin(), pending_.begin() + 3 + pending_[2]);
      return event;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

void HostPort::exchange(HciCommand& command) {
  write(command.pack_cmd());
  if (auto event = read_event()) command.handle_response(*event);
}

// When the write succeeds, a real reset reaches the chip.
int HostPort::write_error() {
  const uint8_t reset[] = {0x01, 0x03, 0x0C, 0x00};
  return ::write(fd_, reset, sizeof reset) < 0 ? errno : 0;
}

}  // namespace chipsim_test
