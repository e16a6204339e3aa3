#pragma once
// Faults injected by tests, applied in order to the answers the chip sends. Thread-safe.
#include <deque>
#include <mutex>
#include <vector>

#include "chipsim/virtual_chip.h"

namespace chipsim {

// Bytes to put on the wire after `delay_s`, counted from the moment the answer is ready.
struct TimedChunk {
  Bytes bytes;
  double delay_s = 0;
};

class FaultQueue {
 public:
  void push(FaultSpec spec);
  void clear();
  // Shapes one answer into what goes on the wire and when; uses up one count of the oldest fault.
  std::vector<TimedChunk> shape(Bytes answer, double delay_s);

 private:
  std::mutex mutex_;
  std::deque<FaultSpec> faults_;
};

}  // namespace chipsim
