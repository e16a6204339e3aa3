#pragma once
// Answers still owed to callers that gave up. An answer names only its command's opcode, so the
// next command with that opcode must not go out while the late answer may still come: it would
// take that answer for its own. The chip answers in order, so an owed answer is settled when it
// comes (it is then dropped), when an answer to a command written after it comes, or when a
// serial link is lost (a new connection carries nothing that was in flight). Nothing is settled
// by time: a chip busy for longer than any wait still answers in the end, and that answer must
// not become a later reading. A chip that swallowed an answer is settled by a barrier instead:
// a round trip of another opcode (see HciUartWorker).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <unordered_map>

#include "co_hci/hci_command.h"

class LateAnswers {
 public:
  using Clock = std::chrono::steady_clock;

  // A packet went out; called in the order of the wire.
  void written(const Bytes& packet);
  // A packet came. False: it is an owed answer, which nobody may take.
  bool received(const Bytes& packet);
  // The caller of `opcode` stopped waiting: if its command went out and is unanswered, the
  // answer is owed from now on.
  void given_up(uint16_t opcode);
  void link_lost();
  bool owed(uint16_t opcode) const;
  // Waits until no answer is owed for `opcode`, at most until `deadline` and never past a stop.
  // True: none is owed.
  bool await_settled(uint16_t opcode, Clock::time_point deadline, std::stop_token stop);

  // The opcode a command packet carries, or the one an answer names.
  static std::optional<uint16_t> command_opcode(const Bytes& packet);
  static std::optional<uint16_t> answer_opcode(const Bytes& packet);

 private:
  // Settles every owed answer to a command written before position `written_at`.
  void settle_before(uint64_t written_at);

  mutable std::mutex mutex_;
  std::condition_variable_any settled_;
  uint64_t writes_ = 0;
  // Entries stay once made, so the usual exchange allocates nothing.
  static constexpr uint64_t NOT_IN_FLIGHT = 0;
  std::unordered_map<uint16_t, uint64_t> in_flight_;  // opcode: position of its unanswered write
  // Opcode: positions of its given-up writes, oldest first. An answer with that opcode belongs to
  // the oldest (the chip answers in order), so one opcode may owe several, as a barrier's may.
  std::unordered_map<uint16_t, std::deque<uint64_t>> owed_;
  size_t owed_count_ = 0;
};
