#pragma once
// Turns per opcode. The chip's answers name only the command's opcode, so two commands with the
// same opcode waiting at once could each take the other's answer; like an HCI host with one
// command credit per opcode, a second caller waits until the first one's exchange is over.
// Turns go in arrival order.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <unordered_map>

class OpcodeTurns {
 public:
  using Clock = std::chrono::steady_clock;

  // Waits until the caller holds the turn of `opcode`, at most until `deadline` and never past
  // a stop. True: the turn is the caller's until release(). False: the caller left the line.
  bool acquire(uint16_t opcode, Clock::time_point deadline, std::stop_token stop);
  void release(uint16_t opcode);

 private:
  // One caller in line; woken alone when the turn is handed to it.
  struct Waiter {
    std::condition_variable_any turn_came;
    bool granted = false;
  };
  // Lines stay once made and the usual caller finds its line free, so it allocates nothing.
  struct Line {
    bool held = false;
    std::deque<Waiter*> waiting;
  };

  std::mutex mutex_;
  std::unordered_map<uint16_t, Line> lines_;
};
