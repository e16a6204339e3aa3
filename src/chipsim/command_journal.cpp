/*
 * Records every command packet with its opcode, parameters, raw bytes and steady-clock arrival
 * time in a deque that holds at most LIMIT entries. A single mutex guards the deque. record wakes
 * any waiter, entries copies out a snapshot, and wait_for blocks until the journal holds a given
 * number of entries.
 */
#include "chipsim/command_journal.h"

#include "chipsim/hci_wire.h"

namespace chipsim {

void CommandJournal::record(const Bytes& packet) {
  JournalEntry entry;
  // A packet shorter than a header keeps the default opcode and empty parameters, but its raw
  // bytes are still kept.
  if (packet.size() >= CMD_HEADER_LEN) {
    // Little-endian: bytes 01 03 0C give opcode 0x0C03.
    entry.opcode = static_cast<uint16_t>(packet[1] | packet[2] << 8);
    entry.params.assign(packet.begin() + CMD_HEADER_LEN, packet.end());
  }
  entry.raw = packet;
  entry.when = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    // Once full, the size stays at LIMIT, so wait_for with a count above LIMIT can only time out.
    if (entries_.size() > LIMIT) entries_.pop_front();
  }
  // Notifies after the lock is released, so woken waiters do not block on it at once.
  grown_.notify_all();
}

std::vector<JournalEntry> CommandJournal::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

void CommandJournal::clear() {
  std::lock_guard lock(mutex_);
  // Clearing wakes no one. A later wait_for counts from empty again.
  entries_.clear();
}

bool CommandJournal::wait_for(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Returns true as soon as the count is reached (even if it already was), and false on timeout.
  return grown_.wait_for(lock, timeout, [&] { return entries_.size() >= count; });
}

}  // namespace chipsim
