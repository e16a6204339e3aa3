#pragma once
// Cuts the byte stream from the chip into HCI event packets: indicator, event code, parameter
// length L, then L parameter bytes. The indicator is not checked, so a stray byte starts a
// packet. Each header byte waits at most one read time-out after the byte before it (an
// unfinished header is dropped); the parameters get one read time-out in all, after which what
// has come is emitted as a short packet. Free of Qt so it can be tested and fuzzed on its own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "co_hci/hci_command.h"

class HciFramer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit HciFramer(Clock::duration read_timeout);

  // Applies to waits that start after the call.
  void set_read_timeout(Clock::duration read_timeout) { read_timeout_ = read_timeout; }
  Clock::duration read_timeout() const { return read_timeout_; }

  // Takes bytes that arrived at `now` and gives the packets they finish, in order. A deadline
  // that passed before `now` is applied first, since those bytes came too late for it.
  std::vector<Bytes> feed(const uint8_t* data, size_t size, Clock::time_point now);
  std::vector<Bytes> feed(const Bytes& data, Clock::time_point now) {
    return feed(data.data(), data.size(), now);
  }

  // Applies the deadline if it has passed by `now`: gives the short packet of an unfinished
  // parameter read, drops an unfinished header.
  std::optional<Bytes> expire(Clock::time_point now);

  // When expire() must next be called; nothing while waiting for an indicator.
  std::optional<Clock::time_point> deadline() const;

  // Drops a partly framed packet.
  void reset();
  bool idle() const { return stage_ == Stage::INDICATOR; }

 private:
  enum class Stage { INDICATOR, EVENT_CODE, LENGTH, PARAMETERS };
  static constexpr size_t HEADER_SIZE = 3;

  // Consumes bytes from `data` for the current stage; returns how many it took.
  size_t take(const uint8_t* data, size_t size, Clock::time_point now, std::vector<Bytes>& out);
  void finish_packet(std::vector<Bytes>& out);

  Clock::duration read_timeout_;
  Stage stage_ = Stage::INDICATOR;
  Bytes packet_;
  size_t packet_size_ = 0;  // header plus announced parameters
  Clock::time_point deadline_{};
};
