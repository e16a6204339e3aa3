/*
 * Plays the device end of a serial line on a pseudo-terminal reached through a symbolic link.
 * open_pty() opens the pair, points the link at the slave and starts a thread that polls the
 * master and a stop pipe. close_pty() writes to that pipe, joins the thread and closes everything;
 * unplug() and replug() are just these two. The thread hands each read to take(). Under mutex_,
 * take() records the bytes, cuts out complete command packets and finds their replies. It then
 * notifies waiters and writes the replies after releasing the lock.
 */
#include "support/pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

constexpr uint8_t COMMAND_INDICATOR = 0x01;
// The header is the indicator, opcode low byte, opcode high byte and parameter length; the
// parameters follow it.
constexpr size_t COMMAND_HEADER = 4;

std::runtime_error os_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

void write_all(int fd, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of zero, or an error other than EINTR, ends the write, and the remaining bytes are
    // dropped.
    if (n <= 0) return;  // unplugged meanwhile
    done += size_t(n);
  }
}

}  // namespace

Bytes complete_event(uint16_t opcode, uint8_t status, const Bytes& values) {
  Bytes event;
  event.reserve(7 + values.size());  // one allocation; also keeps GCC's bounds check quiet
  // The length counts the 01, both opcode bytes and the status. Opcode 0x1001 with status 0 and no
  // values gives 04 0E 04 01 01 10 00.
  event = {0x04, 0x0E, uint8_t(4 + values.size()), 0x01, uint8_t(opcode & 0xFF), uint8_t(opcode >> 8), status};
  event.insert(event.end(), values.begin(), values.end());
  return event;
}

PtyPeer::PtyPeer() {
  char folder[] = "/tmp/sondel-pty-XXXXXX";
  if (!::mkdtemp(folder)) throw os_error("mkdtemp");
  folder_ = folder;
  link_path_ = folder_ + "/port";
  open_pty();
}

PtyPeer::~PtyPeer() {
  close_pty();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void PtyPeer::open_pty() {
  char name[256];
  // name receives the slave's device path, which the link will point to.
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw os_error("openpty");
  // Raw mode makes the terminal layer pass bytes unchanged until the host sets its own mode.
  termios raw{};
  ::tcgetattr(slave_, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave_, TCSANOW, &raw);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // replug() reuses the path, and create_symlink fails if a link is already there.
  std::filesystem::remove(link_path_);
  std::filesystem::create_symlink(name, link_path_);
  if (::pipe2(stop_fds_, O_CLOEXEC) != 0) throw os_error("pipe2");
  server_ = std::thread([this] { serve(); });
}

void PtyPeer::close_pty() {
  // A negative master means the peer is already unplugged, so a second unplug, or the destructor
  // after one, does nothing.
  if (master_ < 0) return;
  const char stop = 1;
  [[maybe_unused]] ssize_t n = ::write(stop_fds_[1], &stop, 1);
  // The thread is joined before the descriptors close, so it never polls a closed or reused one.
  server_.join();
  for (int* fd : {&master_, &slave_, &stop_fds_[0], &stop_fds_[1]}) {
    ::close(*fd);
    *fd = -1;
  }
  std::error_code ignored;
  std::filesystem::remove(link_path_, ignored);
  std::lock_guard lock(mutex_);
  // Drops a half-received command so it cannot merge with bytes from the next host.
  pending_.clear();
}

void PtyPeer::unplug() { close_pty(); }

void PtyPeer::replug() { open_pty(); }

void PtyPeer::serve() {
  pollfd fds[2] = {{master_, POLLIN, 0}, {stop_fds_[0], POLLIN, 0}};
  uint8_t buffer[4096];
  while (true) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A byte on the stop pipe ends the thread even if data is waiting.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) take(buffer, size_t(n));
  }
}

void PtyPeer::take(const uint8_t* data, size_t size) {
  std::vector<Bytes> replies;
  {
    std::lock_guard lock(mutex_);
    written_.insert(written_.end(), data, data + size);
    pending_.insert(pending_.end(), data, data + size);
    while (!pending_.empty()) {
      if (pending_[0] != COMMAND_INDICATOR) {  // not a command: recorded, never answered
        pending_.erase(pending_.begin());
        continue;
      }
      // An incomplete packet waits for more bytes. For example, 01 01 10 00 is whole with length
      // 0, while 01 05 20 03 AA still needs two bytes.
      if (pending_.size() < COMMAND_HEADER || pending_.size() < COMMAND_HEADER + pending_[3]) break;
      Bytes command(pending_.begin(), pending_.begin() + COMMAND_HEADER + pending_[3]);
      pending_.erase(pending_.begin(), pending_.begin() + long(command.size()));
      commands_.push_back(command);
      // reply_to runs with mutex_ held, which is why a responder must not call back into the peer.
      if (auto reply = reply_to(command)) replies.push_back(std::move(*reply));
    }
  }
  changed_.notify_all();
  // Replies are written outside the lock so a blocking write does not stall written(), commands()
  // or the waits.
  for (const Bytes& reply : replies) write_all(master_, reply);
}

std::optional<Bytes> PtyPeer::reply_to(const Bytes& command) {
  // A responder overrides the answers table completely.
  if (responder_) return responder_(command);
  // The opcode is little-endian in bytes 1 and 2.
  const uint16_t opcode = uint16_t(command[1] | command[2] << 8);
  auto found = answers_.find(opcode);
  if (found == answers_.end()) return std::nullopt;
  return found->second;
}

void PtyPeer::set_responder(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

void PtyPeer::answer(uint16_t opcode, Bytes reply) {
  std::lock_guard lock(mutex_);
  answers_[opcode] = std::move(reply);
}

void PtyPeer::inject(const Bytes& bytes) { write_all(master_, bytes); }

Bytes PtyPeer::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

std::vector<Bytes> PtyPeer::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

bool PtyPeer::wait_for_commands(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate handles spurious wakeups. The result is false if the count was not reached in
  // time.
  return changed_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
}

bool PtyPeer::wait_for_written(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return written_.size() >= count; });
}

bool PtyPeer::hardware_flow_control() const {
  termios settings{};
  if (::tcgetattr(slave_, &settings) != 0) throw os_error("tcgetattr");
  // Reads the slave's settings, which change when the host configures its side of the line.
  return (settings.c_cflag & CRTSCTS) != 0;
}
