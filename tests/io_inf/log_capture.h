/*
 * Registers a dbg listener for the object's lifetime that appends each level and message under the
 * mutex and wakes waiters; queries copy the matching messages out under that lock, so count and
 * has_prefix scan a snapshot.
 */
#pragma once
// Collects the diagnostic lines written while it exists, and waits for one to appear.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "utility/dbg_print.h"

class LogCapture {
 public:
  LogCapture() {
    id_ = dbg::add_listener([this](int level, const std::string& msg) {
      {
        std::lock_guard lock(mutex_);
        lines_.push_back({level, msg});
      }
      // Notifying after the lock is released lets a woken waiter take the mutex at once.
      changed_.notify_all();
    });
  }
  ~LogCapture() { dbg::remove_listener(id_); }

  std::vector<std::string> at(DbgLevel level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& line : lines_)
      if (line.level == static_cast<int>(level)) found.push_back(line.msg);
    return found;
  }
  bool has(DbgLevel level, const std::string& msg) const { return count(level, msg) > 0; }
  size_t count(DbgLevel level, const std::string& msg) const {
    size_t n = 0;
    // Only exact matches count, so a message logged twice gives 2.
    for (const auto& text : at(level)) n += text == msg;
    return n;
  }
  bool has_prefix(DbgLevel level, const std::string& prefix) const {
    for (const auto& text : at(level))
      if (text.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // Waits until a line at `level` starts with `prefix`.
  bool wait_for(DbgLevel level, const std::string& prefix,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::unique_lock lock(mutex_);
    // The predicate runs before any waiting, so a line logged earlier also counts; false means the
    // timeout passed without a match.
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& line : lines_)
        if (line.level == static_cast<int>(level) && line.msg.rfind(prefix, 0) == 0) return true;
      return false;
    });
  }
  // Only the lines are dropped; the listener stays registered.
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  struct Line {
    int level;
    std::string msg;
  };
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Line> lines_;
  int id_ = 0;
};
