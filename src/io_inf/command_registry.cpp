/*
 * Keeps a mutex-guarded list of waiting command objects. offer hands each packet to a copy of that
 * list, one handler at a time, and records the running object. remove uses that record to wait for
 * exactly that object's handler to end.
 */
#include "io_inf/command_registry.h"

#include <algorithm>

void CommandRegistry::add(HciCommand* command) {
  std::lock_guard lock(mutex_);
  if (std::find(commands_.begin(), commands_.end(), command) == commands_.end())
    commands_.push_back(command);
}

void CommandRegistry::remove(HciCommand* command) {
  std::unique_lock lock(mutex_);
  std::erase(commands_, command);
  // Waits only for the object's own handler; once erased it is not offered anything again.
  handler_done_.wait(lock, [&] { return in_handler_ != command; });
}

void CommandRegistry::offer(const Bytes& packet) {
  std::lock_guard offering(offer_mutex_);
  std::vector<HciCommand*> snapshot;
  {
    std::lock_guard lock(mutex_);
    // A copy, so add and remove may change the list while handlers run without disturbing this
    // loop.
    snapshot = commands_;
  }
  for (HciCommand* command : snapshot) {
    {
      std::lock_guard lock(mutex_);
      // With A and B copied, if B is removed during A's handler, B is skipped here, and its remove
      // returns at once because in_handler_ is A.
      if (std::find(commands_.begin(), commands_.end(), command) == commands_.end()) continue;
      in_handler_ = command;
    }
    command->handle_response(packet);
    {
      std::lock_guard lock(mutex_);
      in_handler_ = nullptr;
    }
    handler_done_.notify_all();
  }
}

void CommandRegistry::wake_all() {
  std::lock_guard lock(mutex_);
  for (HciCommand* command : commands_) command->done_event.set();
}

size_t CommandRegistry::size() const {
  std::lock_guard lock(mutex_);
  return commands_.size();
}
