#pragma once
// The command objects waiting for an answer. Every received packet is offered to each of them in
// registration order.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "co_hci/hci_command.h"

class CommandRegistry {
 public:
  // Adds the object unless it is already registered.
  void add(HciCommand* command);
  // Returns only when no packet is being offered to the object any more, so the caller may
  // destroy it at once.
  void remove(HciCommand* command);
  // Offers the packet to the objects registered when it came, skipping any removed meanwhile;
  // registration and removal never wait for other objects' handlers.
  void offer(const Bytes& packet);
  // Sets the completion event of every registered object, so each waiting caller wakes now.
  void wake_all();
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable handler_done_;
  std::vector<HciCommand*> commands_;
  HciCommand* in_handler_ = nullptr;  // the object whose handler runs now
  std::mutex offer_mutex_;            // one packet at a time, so one handler at a time
};
