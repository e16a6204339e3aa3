#pragma once
// The chip's side of the HCI link: reading command parameters and building the events it sends.
#include <cstddef>
#include <cstdint>

#include "co_hci/hci_command.h"
#include "co_hci/hci_status.h"

namespace chipsim {

inline constexpr size_t CMD_HEADER_LEN = 4;  // indicator, opcode (2), parameter length

// Reads a command's parameters in order, low byte first. Reading past the end gives zeros, so
// handlers check the length once instead of before every field.
class ParamReader {
 public:
  explicit ParamReader(const Bytes& params) : params_(params) {}
  uint32_t take(size_t width);  // width 1 to 4
  void skip(size_t count) { pos_ += count; }
  Bytes take_bytes(size_t count);

 private:
  const Bytes& params_;
  size_t pos_ = 0;
};

void put_le(Bytes& out, uint64_t value, size_t width);

// Command Complete: 04 0E len, one command credit, opcode, status, return values.
Bytes command_complete(uint16_t opcode, uint8_t status, const Bytes& results);
// Command Status: 04 0F 04 status, one command credit, opcode.
Bytes command_status(uint16_t opcode, uint8_t status);

// Position of the answered opcode inside either event.
size_t event_opcode_offset(const Bytes& event);
// Position of the status inside either event.
size_t event_status_offset(const Bytes& event);

}  // namespace chipsim
