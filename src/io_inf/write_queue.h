#pragma once
// Packets waiting to be written, in arrival order; filled by any thread, emptied by the I/O thread.
#include <deque>
#include <mutex>
#include <optional>

#include "co_hci/hci_command.h"

class WriteQueue {
 public:
  void push(Bytes packet) {
    std::lock_guard lock(mutex_);
    packets_.push_back(std::move(packet));
  }
  bool empty() {
    std::lock_guard lock(mutex_);
    return packets_.empty();
  }
  std::optional<Bytes> pop() {
    std::lock_guard lock(mutex_);
    if (packets_.empty()) return std::nullopt;
    Bytes packet = std::move(packets_.front());
    packets_.pop_front();
    return packet;
  }

 private:
  std::mutex mutex_;
  std::deque<Bytes> packets_;
};
