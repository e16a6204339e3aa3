/*
 * On Unix, writes a whole buffer to a descriptor that may be non-blocking. Sockets use send with
 * MSG_NOSIGNAL and other descriptors use write. Whenever the descriptor is full, the loop sleeps
 * in poll for up to ROOM_POLL_MS before trying again.
 */
#include "io_inf/wire_write.h"

#if defined(__unix__) || defined(__APPLE__)

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// How often a write that waits for room checks whether the port is being closed.
constexpr int ROOM_POLL_MS = 50;

ssize_t write_some(int fd, const uint8_t* data, size_t size, WireKind kind) {
  return kind == WireKind::SOCKET ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size);
}

}  // namespace

std::string errno_text() { return std::strerror(errno); }

std::optional<std::string> write_all(int fd, const Bytes& bytes, const std::atomic<bool>& closing, WireKind kind) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = write_some(fd, bytes.data() + sent, bytes.size() - sent, kind);
    if (n > 0) {
      sent += size_t(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Checked only when the descriptor is full, so a close request never cuts short a write that
      // is still making progress.
      if (closing) return std::string("the port is being closed");
      pollfd room{fd, POLLOUT, 0};
      ::poll(&room, 1, ROOM_POLL_MS);
    } else if (n < 0 && errno != EINTR) {
      return errno_text();
    }
  }
  return std::nullopt;
}

#endif
