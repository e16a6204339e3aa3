#pragma once
// Every command the chip received, in order, for tests to assert on. Thread-safe.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "chipsim/virtual_chip.h"

namespace chipsim {

class CommandJournal {
 public:
  // A chip left serving for days forgets its oldest commands past this many.
  static constexpr size_t LIMIT = 100000;

  void record(const Bytes& packet);
  std::vector<JournalEntry> entries() const;
  void clear();
  bool wait_for(size_t count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable grown_;
  std::deque<JournalEntry> entries_;
};

}  // namespace chipsim
