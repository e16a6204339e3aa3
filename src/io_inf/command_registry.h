#pragma once
// The command objects waiting for an answer. Every received packet is offered to each of them in
// registration order.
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
  // Offers the packet to a snapshot of the objects, so registration never waits for handlers.
  void offer(const Bytes& packet);
  size_t size() const;

 private:
  mutable std::mutex list_mutex_;
  std::vector<HciCommand*> commands_;
  // Held while a packet is offered; removal takes it too. Order: offer_mutex_, then list_mutex_.
  std::mutex offer_mutex_;
};
