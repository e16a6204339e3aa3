#pragma once
// The command-object contract: the transport sees a command only through this interface.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Manual-reset event: set by the reader thread, waited for by the caller.
class DoneEvent {
 public:
  void set();
  void clear();
  bool is_set() const;  // never blocks, so it can be polled
  // True when the event was set within the time-out.
  bool wait(std::chrono::duration<double> timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::atomic<bool> set_{false};  // written under mutex_; is_set() reads it without
};

class HciCommand {
 public:
  virtual ~HciCommand() = default;
  // The complete command packet, indicator included. Throws HciInvalidArgument when a value
  // does not fit its field; gives the same bytes every time.
  virtual Bytes pack_cmd() const = 0;
  // Looks at one received packet; records the results and sets done_event when it is the
  // answer. Never throws.
  virtual void handle_response(const Bytes& packet) = 0;

  uint16_t opcode = 0;
  size_t read_back_len = 7;
  std::atomic<uint8_t> status{0xFF};
  std::atomic<bool> handled{false};
  DoneEvent done_event;
};
