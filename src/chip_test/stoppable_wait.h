#pragma once
// A fixed wait that a stop request ends at once.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace chip_test {

// True when the whole wait passed, false when a stop ended it.
inline bool wait_unless_stopped(std::chrono::duration<double> wait, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(wait);
  return !woken.wait_until(lock, stop, until, [] { return false; }) && !stop.stop_requested();
}

}  // namespace chip_test
