#pragma once
// Cuts the host's byte stream into HCI command packets (01, opcode, length, parameters).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "co_hci/hci_command.h"

namespace chipsim {

class CommandFramer {
 public:
  using Clock = std::chrono::steady_clock;
  // A packet that stops half-way for this long is taken for noise: the framer skips its first
  // byte and looks for the next command indicator, so one stray 0x01 cannot wedge the link.
  static constexpr std::chrono::milliseconds PARTIAL_PACKET_TIMEOUT{1000};

  struct Framed {
    Bytes packet;
    size_t end;  // how many bytes of the fed chunk it took to complete the packet
  };

  std::vector<Framed> feed(const uint8_t* data, size_t size, Clock::time_point now);
  // Deadline after which drop_stale_partial() resyncs; nullopt when no packet is half-read.
  std::optional<Clock::time_point> partial_deadline() const;
  // Skips the first byte of a stale partial packet; gives any packet the remaining bytes make.
  std::vector<Framed> drop_stale_partial(Clock::time_point now);
  void reset();
  // Bytes skipped while looking for a command indicator, since the last call.
  size_t take_dropped();

 private:
  void frame_buffered(std::vector<Framed>& out, size_t fed_end);
  Bytes buffer_;
  Clock::time_point last_byte_at_{};
  size_t dropped_ = 0;
};

}  // namespace chipsim
