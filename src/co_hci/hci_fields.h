#pragma once
// One little-endian packer and reader for every HCI command. Commands declare their parameters
// as named fields; the packer checks every value against its width before building any byte.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "co_hci/hci_command.h"

namespace hci_fields {

// One unsigned parameter of `width` bytes, sent low byte first.
struct Field {
  const char* name;
  size_t width;
  int64_t value;
};

// Where one value sits in an event: unsigned, low byte first.
struct Slot {
  size_t offset;
  size_t width;
};

// One return value of an answer, after the status: named, `width` bytes, low byte first.
struct ReturnField {
  const char* name;
  size_t width;
};
using AnswerLayout = std::span<const ReturnField>;

inline constexpr size_t MAX_PARAM_LEN = 255;

// Command Complete event as the command objects read it.
inline constexpr Slot EVT_INDICATOR{0, 1};
inline constexpr Slot EVT_CODE{1, 1};
inline constexpr Slot EVT_OPCODE{4, 2};
inline constexpr Slot EVT_STATUS{6, 1};
inline constexpr size_t EVT_HEADER_LEN = 7;  // return values start here

// Command Status event: indicator, event code, length, status, command credits, opcode.
inline constexpr Slot CMD_STATUS_STATUS{3, 1};
inline constexpr Slot CMD_STATUS_OPCODE{5, 2};
inline constexpr size_t CMD_STATUS_LEN = 7;

// The whole command packet: indicator, opcode, parameter length, parameters.
// Throws HciInvalidArgument naming the first field whose value does not fit its width.
Bytes pack_command(uint16_t opcode, const std::vector<Field>& params = {});

// The caller makes sure the packet holds the slot.
uint64_t read_le(const Bytes& packet, Slot slot);

// The whole length of a Command Complete event with these return values.
size_t answer_len(AnswerLayout layout);

// The return values of one answer, read by the names of its layout. Built only on a packet that
// holds the whole layout.
class ReturnValues {
 public:
  ReturnValues(const Bytes& packet, AnswerLayout layout);
  uint64_t operator[](std::string_view name) const;  // fields up to 8 bytes wide
  Bytes bytes(std::string_view name) const;          // the field's bytes as received

 private:
  Slot slot_of(std::string_view name) const;
  const Bytes& packet_;
  AnswerLayout layout_;
};

}  // namespace hci_fields
