#include "io_inf/command_registry.h"

#include <algorithm>

void CommandRegistry::add(HciCommand* command) {
  std::lock_guard lock(list_mutex_);
  if (std::find(commands_.begin(), commands_.end(), command) == commands_.end())
    commands_.push_back(command);
}

void CommandRegistry::remove(HciCommand* command) {
  std::lock_guard offering(offer_mutex_);
  std::lock_guard lock(list_mutex_);
  std::erase(commands_, command);
}

void CommandRegistry::offer(const Bytes& packet) {
  std::lock_guard offering(offer_mutex_);
  std::vector<HciCommand*> snapshot;
  {
    std::lock_guard lock(list_mutex_);
    snapshot = commands_;
  }
  for (HciCommand* command : snapshot) command->handle_response(packet);
}

size_t CommandRegistry::size() const {
  std::lock_guard lock(list_mutex_);
  return commands_.size();
}
