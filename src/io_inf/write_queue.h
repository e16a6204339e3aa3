#pragma once
// Packets waiting to be written, in arrival order; filled by any thread, emptied by the I/O thread.
// A packet may carry its sender's ticket, so a sender that stops waiting can take it back.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "co_hci/hci_command.h"

class WriteQueue {
 public:
  static constexpr uint64_t NO_TICKET = 0;

  void push(Bytes packet, uint64_t ticket = NO_TICKET) {
    std::lock_guard lock(mutex_);
    packets_.push_back({std::move(packet), ticket});
  }
  bool empty() {
    std::lock_guard lock(mutex_);
    return packets_.empty();
  }
  std::optional<Bytes> pop() {
    std::lock_guard lock(mutex_);
    if (packets_.empty()) return std::nullopt;
    Bytes packet = std::move(packets_.front().bytes);
    packets_.pop_front();
    return packet;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    packets_.clear();
  }
  // Takes back the packet queued with `ticket`; nothing when it has been written already.
  std::optional<Bytes> withdraw(uint64_t ticket) {
    std::lock_guard lock(mutex_);
    const auto found =
        std::find_if(packets_.begin(), packets_.end(), [ticket](const Queued& q) { return q.ticket == ticket; });
    if (ticket == NO_TICKET || found == packets_.end()) return std::nullopt;
    Bytes packet = std::move(found->bytes);
    packets_.erase(found);
    return packet;
  }

 private:
  struct Queued {
    Bytes bytes;
    uint64_t ticket;
  };
  std::mutex mutex_;
  std::deque<Queued> packets_;
};
