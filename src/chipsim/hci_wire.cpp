/*
 * Provides the little-endian plumbing of the chip's HCI side. It reads command parameters field by
 * field and builds Command Complete and Command Status events. It also finds the opcode and status
 * inside either event, so the fault queue can rewrite them.
 */
#include "chipsim/hci_wire.h"

#include "co_hci/co_opcodes.h"

namespace chipsim {

namespace {
// Each event gives the host one command credit.
constexpr uint8_t NUM_HCI_COMMAND_PACKETS = 1;
}

uint32_t ParamReader::take(size_t width) {
  uint32_t value = 0;
  // pos_ advances even past the end, so every later read also returns zero. For example,
  // parameters {0x34, 0x12} give 0x1234 for take(2) and 0 for a further take(1).
  for (size_t i = 0; i < width; ++i, ++pos_)
    if (pos_ < params_.size()) value |= static_cast<uint32_t>(params_[pos_]) << (8 * i);
  return value;
}

Bytes ParamReader::take_bytes(size_t count) {
  Bytes out;
  // Always returns `count` bytes, with zeros for any that lie past the end.
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(take(1)));
  return out;
}

void put_le(Bytes& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Bytes command_complete(uint16_t opcode, uint8_t status, const Bytes& results) {
  // The length covers the credit, the 2-byte opcode and the status, plus the results. With no
  // results this gives 04 0E 04 01 lo hi status.
  Bytes event{static_cast<uint8_t>(MsgType::EVT), HCI_EVT_COMMAND_COMPLETE,
              static_cast<uint8_t>(4 + results.size()), NUM_HCI_COMMAND_PACKETS};
  put_le(event, opcode, 2);
  event.push_back(status);
  event.insert(event.end(), results.begin(), results.end());
  return event;
}

Bytes command_status(uint16_t opcode, uint8_t status) {
  // Here the status comes before the credit, the reverse of Command Complete.
  Bytes event{static_cast<uint8_t>(MsgType::EVT), HCI_EVT_COMMAND_STATUS, 4, status,
              NUM_HCI_COMMAND_PACKETS};
  put_le(event, opcode, 2);
  return event;
}

namespace {
bool is_command_status(const Bytes& event) { return event.size() > 1 && event[1] == HCI_EVT_COMMAND_STATUS; }
}  // namespace

// Command Status 04 0F 04 status credit lo hi has its opcode at 5. Command Complete 04 0E len
// credit lo hi status has it at 4.
size_t event_opcode_offset(const Bytes& event) { return is_command_status(event) ? 5 : 4; }

// In the same layouts, the status is at 3 for Command Status and at 6 for Command Complete.
size_t event_status_offset(const Bytes& event) { return is_command_status(event) ? 3 : 6; }

}  // namespace chipsim
