/*
 * Gives the command classes packing from declared fields and two ways to recognize their answer.
 * CompleteEventCommand accepts only a Command Complete event for its opcode that is at least as
 * long as its layout, stores results through store_results, then publishes status and handled.
 * CsTestCommand accepts a Command Status or a Command Complete event for its opcode and keeps only
 * the status. Both ignore every packet after the first accepted answer.
 */
#include "co_hci/hci_command_base.h"

#include <optional>

#include "co_hci/co_opcodes.h"

using hci_fields::read_le;

namespace {

bool is_event(const Bytes& packet) {
  return !packet.empty() && read_le(packet, hci_fields::EVT_INDICATOR) == static_cast<uint8_t>(MsgType::EVT);
}

// The status of a Command Status or Command Complete event answering `opcode`; nothing for any
// other packet.
std::optional<uint8_t> status_for(const Bytes& packet, uint16_t opcode) {
  // The length check comes first so read_le never reads past a short packet; 7 bytes cover both
  // layouts' status and opcode slots.
  if (packet.size() < hci_fields::CMD_STATUS_LEN || !is_event(packet)) return std::nullopt;
  const auto code = read_le(packet, hci_fields::EVT_CODE);
  if (code == HCI_EVT_COMMAND_STATUS && read_le(packet, hci_fields::CMD_STATUS_OPCODE) == opcode)
    return static_cast<uint8_t>(read_le(packet, hci_fields::CMD_STATUS_STATUS));
  if (code == HCI_EVT_COMMAND_COMPLETE && read_le(packet, hci_fields::EVT_OPCODE) == opcode)
    return static_cast<uint8_t>(read_le(packet, hci_fields::EVT_STATUS));
  return std::nullopt;
}

}  // namespace

DeclaredCommand::DeclaredCommand(uint16_t opcode_value, size_t read_back_len_value) {
  opcode = opcode_value;
  read_back_len = read_back_len_value;
}

// Any HciInvalidArgument thrown by params or by the width checks passes out of pack_cmd, and no
// packet is built.
Bytes DeclaredCommand::pack_cmd() const { return hci_fields::pack_command(opcode, params()); }

CompleteEventCommand::CompleteEventCommand(uint16_t opcode_value, hci_fields::AnswerLayout layout,
                                           ResultsKept kept)
    : DeclaredCommand(opcode_value, hci_fields::answer_len(layout)), layout_(layout), kept_(kept) {}

bool CompleteEventCommand::is_answer(const Bytes& packet) const {
  // read_back_len is answer_len of the layout, at least 7, so this check keeps both the opcode
  // read and ReturnValues inside the packet; a short answer is ignored rather than failed.
  return packet.size() >= read_back_len && is_event(packet) &&
         read_le(packet, hci_fields::EVT_OPCODE) == opcode;
}

void CompleteEventCommand::handle_response(const Bytes& packet) {
  // Once completed, a repeated answer must not rewrite results the caller may be reading.
  if (done_event.is_set() || !is_answer(packet)) return;
  const auto answer_status = static_cast<uint8_t>(read_le(packet, hci_fields::EVT_STATUS));
  // With ON_SUCCESS, a refusal leaves the result fields at their defaults; WHATEVER_STATUS stores
  // them even when the status is non-zero.
  if (answer_status == StatusCode::SUCCESS || kept_ == ResultsKept::WHATEVER_STATUS) {
    store_results(hci_fields::ReturnValues(packet, layout_));
  }
  status = answer_status;
  handled = true;
  done_event.set();  // last, so the woken caller sees everything stored above
}

CsTestCommand::CsTestCommand(uint16_t opcode_value)
    : DeclaredCommand(opcode_value, hci_fields::CMD_STATUS_LEN) {}

void CsTestCommand::handle_response(const Bytes& packet) {
  if (done_event.is_set()) return;
  const std::optional<uint8_t> answer_status = status_for(packet, opcode);
  if (!answer_status) return;
  status = *answer_status;
  handled = true;
  done_event.set();
}
