#pragma once
// Turns per opcode. The chip's answers name only the command's opcode, so two commands with the
// same opcode waiting at once could each take the other's answer; like an HCI host with one
// command credit per opcode, a second caller waits until the first one's exchange is over.
// Turns go in arrival order. The caller that gives up a turn starts the next caller's exchange
// itself, so the next command goes out without waiting for its own caller to wake.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <unordered_map>

class OpcodeTurns {
 public:
  using Clock = std::chrono::steady_clock;

  // Sends a caller's first attempt; run by the caller that hands the turn on, under the line's
  // lock, so the waiting caller sees it done once it holds the turn.
  using Start = std::function<void()>;

  // Waits until the caller holds the turn of `opcode`, at most until `deadline` and never past
  // a stop. True: the turn is the caller's until release(); `started` tells whether the caller
  // that handed it on already ran `start`. False: the caller left the line, `start` never ran.
  bool acquire(uint16_t opcode, Clock::time_point deadline, std::stop_token stop, const Start& start,
               bool& started);
  void release(uint16_t opcode);

 private:
  // One caller in line; woken alone when the turn passes to it.
  struct Waiter {
    const Start* start = nullptr;
    bool started = false;
    std::condition_variable_any turn_came;
  };
  using Line = std::deque<Waiter*>;  // the first one holds the turn

  std::mutex mutex_;
  std::unordered_map<uint16_t, Line> lines_;
};
