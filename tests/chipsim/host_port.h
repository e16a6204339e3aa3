#pragma once
// The host's end of a virtual chip, with raw POSIX calls the way any HCI tool would use it.
#include <chrono>
#include <optional>
#include <string>

#include "co_hci/hci_command.h"

namespace chipsim_test {

using namespace std::chrono_literals;

// Generous for a sanitizer build; a passing test never waits this long.
inline constexpr auto ANSWER_WAIT = 2000ms;
// How long to listen before concluding that nothing is coming.
inline constexpr auto SILENCE_WAIT = 150ms;

class HostPort {
 public:
  // Opens the path read-write, without becoming its controlling terminal, in raw mode.
  // Throws std::runtime_error when the path cannot be opened.
  explicit HostPort(const std::string& path);
  ~HostPort();
  HostPort(const HostPort&) = delete;
  HostPort& operator=(const HostPort&) = delete;

  void write(const Bytes& bytes);
  // Every byte that arrives until `quiet` passes without one, waiting up to `first` for the first.
  Bytes read_all(std::chrono::milliseconds first = ANSWER_WAIT, std::chrono::milliseconds quiet = 50ms);
  // One event packet (04, code, length, parameters), or nullopt when none completes in time.
  std::optional<Bytes> read_event(std::chrono::milliseconds timeout = ANSWER_WAIT);
  // Writes the command's packed bytes and offers the next event to it, as the transport would.
  void exchange(HciCommand& command);
  // Writes an HCI reset: 0 when the port takes it, else the errno.
  int write_error();

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  Bytes pending_;
};

}  // namespace chipsim_test
