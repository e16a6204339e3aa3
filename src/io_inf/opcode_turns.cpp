#include "io_inf/opcode_turns.h"

#include <algorithm>

bool OpcodeTurns::acquire(uint16_t opcode, Clock::time_point deadline, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  Line& line = lines_[opcode];  // stays in place: lines are never erased
  if (!line.held) {
    line.held = true;
    return true;
  }
  Waiter me;
  line.waiting.push_back(&me);
  if (me.turn_came.wait_until(lock, stop, deadline, [&] { return me.granted; })) return true;
  // Not handed the turn, so leaving passes nothing on.
  std::erase(line.waiting, &me);
  return false;
}

void OpcodeTurns::release(uint16_t opcode) {
  std::lock_guard lock(mutex_);
  Line& line = lines_[opcode];
  if (line.waiting.empty()) {
    line.held = false;
    return;
  }
  Waiter* next = line.waiting.front();
  line.waiting.pop_front();
  next->granted = true;
  next->turn_came.notify_one();  // under the lock: the waiter cannot leave meanwhile
}
