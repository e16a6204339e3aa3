#pragma once
// One little-endian packer and reader for every HCI command. Commands declare their parameters
// as named fields; the packer checks every value against its width before building any byte.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "co_hci/hci_command.h"

namespace hci_fields {

// One unsigned parameter of `width` bytes, sent low byte first.
struct Field {
  const char* name;
  size_t width;
  int64_t value;
};

// Where one return value sits in an answer: unsigned, low byte first.
struct Slot {
  size_t offset;
  size_t width;
};

inline constexpr size_t MAX_PARAM_LEN = 255;

// Command Complete event as the command objects read it.
inline constexpr Slot EVT_INDICATOR{0, 1};
inline constexpr Slot EVT_OPCODE{4, 2};
inline constexpr Slot EVT_STATUS{6, 1};
inline constexpr size_t EVT_HEADER_LEN = 7;  // return values start here
inline constexpr size_t STATUS_ONLY_ANSWER_LEN = EVT_HEADER_LEN;

// The whole command packet: indicator, opcode, parameter length, parameters.
// Throws HciInvalidArgument naming the first field whose value does not fit its width.
Bytes pack_command(uint16_t opcode, const std::vector<Field>& params = {});

// The caller makes sure the packet holds the slot.
uint64_t read_le(const Bytes& packet, Slot slot);

}  // namespace hci_fields
