#include "co_hci/hci_command.h"

#include <algorithm>

namespace {
// Caps absurd time-outs so the deadline cannot overflow the clock.
constexpr std::chrono::duration<double> LONGEST_WAIT{1.0e7};
// An answer on a fast link comes back within tens of microseconds, and putting the waiting
// thread to sleep and waking it again costs about as much. So a waiter watches the flag this
// long before it sleeps; one at a time, since more would take the processors that the reader
// and the chip need.
constexpr auto SPIN_BEFORE_SLEEP = std::chrono::microseconds(100);
std::atomic<int> spinning_waiters{0};
}  // namespace

void DoneEvent::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

void DoneEvent::clear() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool DoneEvent::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool DoneEvent::spin_until_set(std::chrono::steady_clock::time_point deadline) const {
  if (spinning_waiters.fetch_add(1, std::memory_order_relaxed) != 0) {
    spinning_waiters.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  bool set = false;
  while (!(set = set_.load(std::memory_order_acquire)) && std::chrono::steady_clock::now() < deadline) {
  }
  spinning_waiters.fetch_sub(1, std::memory_order_relaxed);
  return set;
}

bool DoneEvent::wait(std::chrono::duration<double> timeout) const {
  if (!(timeout > timeout.zero())) return is_set();  // also catches NaN
  const auto bounded = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::min(timeout, LONGEST_WAIT));
  const auto start = std::chrono::steady_clock::now();
  if (spin_until_set(start + std::min<std::chrono::steady_clock::duration>(bounded, SPIN_BEFORE_SLEEP))) return true;
  std::unique_lock lock(mutex_);
  return cv_.wait_until(lock, start + bounded, [this] { return set_.load(); });
}
