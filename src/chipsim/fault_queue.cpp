/*
 * Keeps the faults that tests inject in a FIFO under a mutex and applies them to the chip's
 * answers. shape picks the first fault that has no opcode or whose opcode matches the answered
 * one, and uses up one of its counts. It then rewrites the answer into timed chunks. The lock is
 * held only while choosing; the rewrite works on the caller's answer after the lock is released.
 */
#include "chipsim/fault_queue.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "chipsim/hci_wire.h"

namespace chipsim {

namespace {
const Bytes DEFAULT_STRAY_BYTES{0xFF, 0x00, 0x55};
constexpr size_t EVENT_HEADER_LEN = 3;  // indicator, event code, parameter length
}  // namespace

void FaultQueue::push(FaultSpec spec) {
  // A fault with a count of zero or less is never queued, so every stored fault has at least one
  // use left.
  if (spec.count <= 0) return;
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(spec));
}

void FaultQueue::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::vector<TimedChunk> FaultQueue::shape(Bytes answer, double delay_s) {
  std::optional<FaultSpec> fault;
  {
    std::lock_guard lock(mutex_);
    const size_t at = event_opcode_offset(answer);
    // For example, 04 0E 04 01 03 0C 00 has its opcode at offset 4, which gives 0x0C03. An answer
    // too short to hold an opcode gives -1, which only faults without an opcode match.
    const int answered = at + 1 < answer.size() ? answer[at] | answer[at + 1] << 8 : -1;  // -1: no opcode
    // Only the first match is used. Faults for other opcodes stay queued and do not block it.
    const auto applies = std::find_if(faults_.begin(), faults_.end(),
                                      [&](const FaultSpec& f) { return !f.opcode || int{*f.opcode} == answered; });
    if (applies != faults_.end()) {
      fault = *applies;
      // The copy in `fault` survives the erase that happens when the last count is used.
      if (--applies->count == 0) faults_.erase(applies);
    }
  }
  if (!fault) return {{std::move(answer), delay_s}};
  switch (fault->fault) {
    case Fault::NO_ANSWER:
      // No chunks: the command goes unanswered.
      return {};
    case Fault::LATE_ANSWER:
      return {{std::move(answer), delay_s + fault->delay_s}};
    case Fault::SHORT_ANSWER:
      // The length field now claims one byte more than is sent.
      if (!answer.empty()) answer.pop_back();
      return {{std::move(answer), delay_s}};
    case Fault::WRONG_OPCODE:
      // Flips the opcode's low byte, for example 0x03 to 0xFC, so the event answers a different
      // command.
      if (const size_t at = event_opcode_offset(answer); at < answer.size()) answer[at] ^= 0xFF;
      return {{std::move(answer), delay_s}};
    case Fault::STATUS:
      if (const size_t at = event_status_offset(answer); at < answer.size()) answer[at] = fault->status;
      return {{std::move(answer), delay_s}};
    case Fault::STRAY_BYTES:
      // The stray bytes go first, on the same delay, followed by the intact answer.
      return {{fault->extra.empty() ? DEFAULT_STRAY_BYTES : fault->extra, delay_s}, {std::move(answer), delay_s}};
    case Fault::SLOW_PARAMETERS: {
      // The 3-byte event header goes on time and the parameters follow after the extra delay. An
      // answer shorter than the header leaves the second chunk empty.
      const size_t split = std::min(EVENT_HEADER_LEN, answer.size());
      Bytes head(answer.begin(), answer.begin() + static_cast<long>(split));
      Bytes rest(answer.begin() + static_cast<long>(split), answer.end());
      return {{std::move(head), delay_s}, {std::move(rest), delay_s + fault->delay_s}};
    }
  }
  // Reached only for a fault value outside the enumerators; the answer then goes unchanged.
  return {{std::move(answer), delay_s}};
}

}  // namespace chipsim
