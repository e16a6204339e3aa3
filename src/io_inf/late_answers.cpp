/*
 * Records where each written command stands on the wire, per opcode, in in_flight_. When its
 * caller gives up, that position moves to owed_, and arriving answers either consume an owed
 * position or clear the live one. Positions rise only if written() is called in wire order.
 * received() settles every owed write older than the one just answered, whether it swallows the
 * answer or passes it on. All state is guarded by mutex_, and settled_ wakes await_settled()
 * whenever an owed entry goes away.
 */
#include "io_inf/late_answers.h"

#include <algorithm>
#include <utility>

#include "co_hci/co_opcodes.h"

namespace {

constexpr size_t COMMAND_HEADER = 4;       // indicator, opcode, parameter length
// Command Complete puts a one-byte credit count before the opcode, and Command Status also puts a
// status byte ahead of it, so the opcode starts one byte later.
constexpr size_t COMPLETE_OPCODE_AT = 4;   // indicator, code, length, credits
constexpr size_t STATUS_OPCODE_AT = 5;     // indicator, code, length, status, credits

// Reads two bytes little-endian: bytes 0x34, 0x12 give 0x1234.
uint16_t le16(const Bytes& bytes, size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }

}  // namespace

std::optional<uint16_t> LateAnswers::command_opcode(const Bytes& packet) {
  if (packet.size() < COMMAND_HEADER || packet[0] != uint8_t(MsgType::CMD)) return std::nullopt;
  return le16(packet, 1);
}

std::optional<uint16_t> LateAnswers::answer_opcode(const Bytes& packet) {
  if (packet.size() < 2 || packet[0] != uint8_t(MsgType::EVT)) return std::nullopt;
  // Any other event code maps to 0, an offset no answer uses, so the packet is treated as not
  // naming a command.
  const size_t at = packet[1] == HCI_EVT_COMMAND_COMPLETE ? COMPLETE_OPCODE_AT
                    : packet[1] == HCI_EVT_COMMAND_STATUS ? STATUS_OPCODE_AT
                                                          : 0;
  if (at == 0 || packet.size() < at + 2) return std::nullopt;
  return le16(packet, at);
}

void LateAnswers::written(const Bytes& packet) {
  const std::optional<uint16_t> opcode = command_opcode(packet);
  if (!opcode) return;
  std::lock_guard lock(mutex_);
  // Pre-incrementing starts positions at 1, keeping 0 free for NOT_IN_FLIGHT. A later write of the
  // same opcode overwrites the earlier position.
  in_flight_[*opcode] = ++writes_;
}

bool LateAnswers::received(const Bytes& packet) {
  const std::optional<uint16_t> opcode = answer_opcode(packet);
  if (!opcode) return true;
  std::lock_guard lock(mutex_);
  // owed_count_ lets the usual case, with nothing owed, skip the map lookup.
  if (owed_count_ > 0) {
    const auto owed = owed_.find(*opcode);
    if (owed != owed_.end() && !owed->second.empty()) {
      const uint64_t written_at = owed->second.front();
      owed->second.pop_front();
      --owed_count_;
      // The chip answers in order, so every owed write that went out before this one can no longer
      // be answered.
      settle_before(written_at);
      settled_.notify_all();
      return false;
    }
  }
  const auto answered = in_flight_.find(*opcode);
  if (answered == in_flight_.end() || answered->second == NOT_IN_FLIGHT) return true;
  // An answer to a live write settles owed writes older than it in the same way.
  if (owed_count_ > 0) settle_before(answered->second);
  answered->second = NOT_IN_FLIGHT;
  return true;
}

void LateAnswers::given_up(uint16_t opcode) {
  std::lock_guard lock(mutex_);
  const auto unanswered = in_flight_.find(opcode);
  if (unanswered == in_flight_.end() || unanswered->second == NOT_IN_FLIGHT) return;
  // std::exchange moves the position into owed_ and marks the opcode idle in one step.
  owed_[opcode].push_back(std::exchange(unanswered->second, NOT_IN_FLIGHT));
  ++owed_count_;
}

void LateAnswers::link_lost() {
  std::lock_guard lock(mutex_);
  for (auto& entry : in_flight_) entry.second = NOT_IN_FLIGHT;
  for (auto& entry : owed_) entry.second.clear();
  owed_count_ = 0;
  settled_.notify_all();
}

bool LateAnswers::owed(uint16_t opcode) const {
  std::lock_guard lock(mutex_);
  if (owed_count_ == 0) return false;
  const auto owed = owed_.find(opcode);
  return owed != owed_.end() && !owed->second.empty();
}

bool LateAnswers::await_settled(uint16_t opcode, Clock::time_point deadline, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // Returns the predicate's value, so a deadline or stop reached while still owed gives false.
  return settled_.wait_until(lock, stop, deadline, [&] {
    const auto owed = owed_.find(opcode);
    return owed == owed_.end() || owed->second.empty();
  });
}

void LateAnswers::settle_before(uint64_t written_at) {
  size_t settled = 0;
  for (auto& [opcode, positions] : owed_) {
    // Oldest first, so the settled ones lead.
    while (!positions.empty() && positions.front() < written_at) {
      positions.pop_front();
      ++settled;
    }
  }
  owed_count_ -= settled;
  if (settled > 0) settled_.notify_all();
}
