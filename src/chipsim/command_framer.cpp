/*
 * Turns the host's byte stream into whole HCI command packets. Each packet starts at a command
 * indicator byte, and its fourth byte gives the parameter length. Bytes seen before an indicator
 * are thrown away and counted, and take_dropped reports that count. A packet left half-read past
 * partial_deadline is resynced by drop_stale_partial. The caller therefore feeds every chunk it
 * reads, waits until the deadline, and then calls drop_stale_partial.
 */
#include "chipsim/command_framer.h"

#include <algorithm>
#include <utility>

#include "chipsim/hci_wire.h"
#include "co_hci/co_opcodes.h"

namespace chipsim {

namespace {
constexpr uint8_t CMD_INDICATOR = static_cast<uint8_t>(MsgType::CMD);
}

std::vector<CommandFramer::Framed> CommandFramer::feed(const uint8_t* data, size_t size,
                                                        Clock::time_point now) {
  std::vector<Framed> out;
  // Only a non-empty chunk refreshes the clock, so an empty read does not push back the deadline
  // of a half-read packet.
  if (size > 0) last_byte_at_ = now;
  // One byte at a time so each packet knows where in the chunk it was completed.
  for (size_t i = 0; i < size; ++i) {
    buffer_.push_back(data[i]);
    // Framing after every byte records where a packet ended. In a 10-byte chunk whose sixth byte
    // completes a packet, that packet gets end 6.
    frame_buffered(out, i + 1);
  }
  return out;
}

void CommandFramer::frame_buffered(std::vector<Framed>& out, size_t fed_end) {
  for (;;) {
    auto start = std::find(buffer_.begin(), buffer_.end(), CMD_INDICATOR);
    // Everything before the first indicator is noise: it is counted and erased. With no indicator
    // at all, the whole buffer goes.
    dropped_ += static_cast<size_t>(start - buffer_.begin());
    buffer_.erase(buffer_.begin(), start);
    if (buffer_.size() < CMD_HEADER_LEN) return;
    // Header plus length byte. For example, 01 03 0C 00 makes 4 bytes, and a length of 0xFF makes
    // 259.
    const size_t total = CMD_HEADER_LEN + buffer_[3];
    // A packet that is not yet complete stays buffered whole until more bytes arrive or the
    // deadline passes.
    if (buffer_.size() < total) return;
    out.push_back({Bytes(buffer_.begin(), buffer_.begin() + static_cast<long>(total)), fed_end});
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(total));
  }
}

std::optional<CommandFramer::Clock::time_point> CommandFramer::partial_deadline() const {
  if (buffer_.empty()) return std::nullopt;
  return last_byte_at_ + PARTIAL_PACKET_TIMEOUT;
}

std::vector<CommandFramer::Framed> CommandFramer::drop_stale_partial(Clock::time_point now) {
  std::vector<Framed> out;
  auto deadline = partial_deadline();
  if (!deadline || now < *deadline) return out;
  // Removes only the leading indicator, and then frame_buffered rescans. last_byte_at_ is not
  // refreshed, so if a partial packet remains, the next call drops again at once. Packets made
  // here report end 0, because no fed chunk completed them.
  buffer_.erase(buffer_.begin());
  ++dropped_;
  frame_buffered(out, 0);
  return out;
}

// Clears only the buffer. The dropped count and the last-byte time are kept.
void CommandFramer::reset() { buffer_.clear(); }

size_t CommandFramer::take_dropped() { return std::exchange(dropped_, 0); }

}  // namespace chipsim
