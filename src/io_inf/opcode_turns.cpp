#include "io_inf/opcode_turns.h"

#include <algorithm>

bool OpcodeTurns::acquire(uint16_t opcode, Clock::time_point deadline, std::stop_token stop) {
  Waiter me;
  std::unique_lock lock(mutex_);
  Line& line = lines_[opcode];  // stays in place while anyone stands in it
  line.push_back(&me);
  if (line.front() == &me) return true;  // the usual case: nobody else waits with this opcode
  if (me.turn_came.wait_until(lock, stop, deadline, [&] { return line.front() == &me; })) return true;
  // Not first, so leaving passes no turn on.
  std::erase(line, &me);
  return false;
}

void OpcodeTurns::release(uint16_t opcode) {
  std::lock_guard lock(mutex_);
  const auto found = lines_.find(opcode);
  if (found == lines_.end()) return;
  Line& line = found->second;
  line.pop_front();
  if (line.empty())
    lines_.erase(found);
  else
    line.front()->turn_came.notify_one();  // under the lock: the waiter cannot leave meanwhile
}
