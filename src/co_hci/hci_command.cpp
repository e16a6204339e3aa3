/*
 * Implements DoneEvent. set and clear change the flag under the mutex, is_set reads it without a
 * lock, and wait blocks on the condition variable for a bounded time.
 */
#include "co_hci/hci_command.h"

#include <algorithm>

#include "utility/wait_deadline.h"

namespace {
constexpr std::chrono::duration<double> LONGEST_WAIT{LONGEST_WAIT_S};
}  // namespace

void DoneEvent::set() {
  {
    // Setting the flag under the mutex means a waiter cannot miss the wake-up between checking its
    // predicate and going to sleep.
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

void DoneEvent::clear() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool DoneEvent::is_set() const { return set_.load(std::memory_order_acquire); }

bool DoneEvent::wait(std::chrono::duration<double> timeout) const {
  if (!(timeout > timeout.zero())) return is_set();  // also catches NaN
  const auto bounded = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::min(timeout, LONGEST_WAIT));
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, bounded, [this] { return set_.load(); });
}
