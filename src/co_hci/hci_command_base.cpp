#include "co_hci/hci_command_base.h"

#include "co_hci/co_opcodes.h"

using hci_fields::read_le;

namespace {
// Length of a Command Status event with its indicator, the shortest answer to a CS command.
constexpr size_t CS_ANSWER_MIN_LEN = 7;
}  // namespace

DeclaredCommand::DeclaredCommand(uint16_t opcode_value, size_t read_back_len_value) {
  opcode = opcode_value;
  read_back_len = read_back_len_value;
}

Bytes DeclaredCommand::pack_cmd() const { return hci_fields::pack_command(opcode, params()); }

CompleteEventCommand::CompleteEventCommand(uint16_t opcode_value, size_t read_back_len_value,
                                           ResultsKept kept)
    : DeclaredCommand(opcode_value, read_back_len_value), kept_(kept) {}

bool CompleteEventCommand::is_answer(const Bytes& packet) const {
  return packet.size() >= read_back_len && packet.size() >= hci_fields::EVT_HEADER_LEN &&
         read_le(packet, hci_fields::EVT_INDICATOR) == static_cast<uint8_t>(MsgType::EVT) &&
         read_le(packet, hci_fields::EVT_OPCODE) == opcode;
}

void CompleteEventCommand::handle_response(const Bytes& packet) {
  // Once completed, a repeated answer must not rewrite results the caller may be reading.
  if (done_event.is_set() || !is_answer(packet)) return;
  const auto answer_status = static_cast<uint8_t>(read_le(packet, hci_fields::EVT_STATUS));
  if (answer_status == StatusCode::SUCCESS || kept_ == ResultsKept::WHATEVER_STATUS) {
    store_results(packet);
  }
  status = answer_status;
  handled = true;
  done_event.set();  // last, so the woken caller sees everything stored above
}

CsTestCommand::CsTestCommand(uint16_t opcode_value)
    : DeclaredCommand(opcode_value, CS_ANSWER_MIN_LEN) {}

void CsTestCommand::handle_response(const Bytes& packet) {
  if (done_event.is_set() || packet.size() < read_back_len) return;
  handled = true;
  done_event.set();
}
