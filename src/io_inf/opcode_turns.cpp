#include "io_inf/opcode_turns.h"

#include <algorithm>

bool OpcodeTurns::acquire(uint16_t opcode, Clock::time_point deadline, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  std::deque<uint64_t>& line = lines_[opcode];
  const uint64_t ticket = ++last_ticket_;
  line.push_back(ticket);
  if (line.front() == ticket) return true;  // the usual case: nobody else waits with this opcode
  const bool mine = turn_passed_.wait_until(lock, stop, deadline, [&] { return lines_[opcode].front() == ticket; });
  if (!mine) leave(opcode, ticket);
  return mine;
}

void OpcodeTurns::release(uint16_t opcode) {
  {
    std::lock_guard lock(mutex_);
    std::deque<uint64_t>& line = lines_[opcode];
    if (!line.empty()) line.pop_front();
    if (line.empty()) lines_.erase(opcode);
  }
  turn_passed_.notify_all();
}

// Under mutex_; the caller is never first in line here, so no turn passes.
void OpcodeTurns::leave(uint16_t opcode, uint64_t ticket) {
  std::deque<uint64_t>& line = lines_[opcode];
  std::erase(line, ticket);
}
