#pragma once
// Answers still owed to callers that gave up. An answer names only its command's opcode, so the
// next command with that opcode must not go out while the late answer may still come: it would
// take that answer for its own. An owed answer is settled when it comes (it is then dropped),
// when a command written after it is answered (the chip answers in order), or when a serial
// link is lost (a new connection carries nothing that was in flight). One that has not come within one
// more time-out of its command counts as lost: a chip that swallowed an answer must not block
// that opcode for good (every radio start begins with a reset).
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
  // answer is owed for `patience` from now on.
  void given_up(uint16_t opcode, Clock::duration patience);
  void link_lost();
  enum class Settled { AT_ONCE, AFTER_A_WAIT, STOPPED };
  // Waits until no answer is owed for `opcode`, never past a stop.
  Settled await_settled(uint16_t opcode, std::stop_token stop);

  // The opcode a command packet carries, or the one an answer names.
  static std::optional<uint16_t> command_opcode(const Bytes& packet);
  static std::optional<uint16_t> answer_opcode(const Bytes& packet);

 private:
  // Settles every owed answer to a command written before position `written_at`.
  void settle_before(uint64_t written_at);

  std::mutex mutex_;
  std::condition_variable_any settled_;
  uint64_t writes_ = 0;
  // Entries stay once made, so the usual exchange allocates nothing.
  static constexpr uint64_t NOT_IN_FLIGHT = 0;
  std::unordered_map<uint16_t, uint64_t> in_flight_;  // opcode: position of its unanswered write
  struct Owed {
    uint64_t written_at;  // position of the given-up write
    Clock::time_point lost_after;
  };
  std::unordered_map<uint16_t, Owed> owed_;
};
