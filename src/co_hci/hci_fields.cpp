/*
 * Packs command packets from width-checked fields and reads little-endian values from received
 * events. pack_command checks every field and the total length before it writes a byte, so a
 * failure leaves no partial packet. read_le, answer_len and ReturnValues share one layout rule:
 * return values follow the 7-byte event header back to back, in declared order.
 */
#include "co_hci/hci_fields.h"

#include <cassert>
#include <numeric>
#include <string>

#include "co_hci/co_opcodes.h"
#include "co_hci/hci_errors.h"

namespace hci_fields {
namespace {

constexpr size_t MAX_FIELD_WIDTH = 8;

// Width 2 gives 0xFFFF; a width of 8 or more gives UINT64_MAX directly, because shifting a 64-bit
// value by 64 would be undefined.
uint64_t max_value(size_t width) {
  return width >= MAX_FIELD_WIDTH ? UINT64_MAX : (uint64_t{1} << (8 * width)) - 1;
}

void check_fits(const Field& field) {
  // Negative values never fit, whatever the width; 256 in a 1-byte field throws "... 256 does not
  // fit in 1 byte (0 to 255)".
  if (field.value >= 0 && static_cast<uint64_t>(field.value) <= max_value(field.width)) return;
  throw HciInvalidArgument(std::string(field.name) + " " + std::to_string(field.value) +
                           " does not fit in " + std::to_string(field.width) + " byte" +
                           (field.width == 1 ? "" : "s") + " (0 to " +
                           std::to_string(max_value(field.width)) + ")");
}

// Writes low byte first: 0x1234 at width 2 appends 0x34 and then 0x12.
void append_le(Bytes& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

Bytes pack_command(uint16_t opcode, const std::vector<Field>& params) {
  size_t param_len = 0;
  for (const Field& field : params) {
    check_fits(field);
    param_len += field.width;
  }
  // The length byte cannot hold more than 255.
  if (param_len > MAX_PARAM_LEN) {
    throw HciInvalidArgument("parameter length " + std::to_string(param_len) + " exceeds " +
                             std::to_string(MAX_PARAM_LEN) + " bytes");
  }
  Bytes packet;
  // The four header bytes are the indicator, two opcode bytes and the length byte.
  packet.reserve(4 + param_len);
  packet.push_back(static_cast<uint8_t>(MsgType::CMD));
  append_le(packet, opcode, 2);
  packet.push_back(static_cast<uint8_t>(param_len));
  for (const Field& field : params)
    append_le(packet, static_cast<uint64_t>(field.value), field.width);
  return packet;
}

uint64_t read_le(const Bytes& packet, Slot slot) {
  // The assert runs only in debug builds, so release callers must check the packet size first, as
  // the answer readers do.
  assert(slot.width <= MAX_FIELD_WIDTH && slot.offset + slot.width <= packet.size());
  uint64_t value = 0;
  for (size_t i = 0; i < slot.width; ++i) {
    value |= uint64_t{packet[slot.offset + i]} << (8 * i);
  }
  return value;
}

size_t answer_len(AnswerLayout layout) {
  // Return fields of widths 2 and 4 give 7 + 2 + 4 = 13 bytes.
  return std::accumulate(layout.begin(), layout.end(), EVT_HEADER_LEN,
                         [](size_t sum, const ReturnField& field) { return sum + field.width; });
}

ReturnValues::ReturnValues(const Bytes& packet, AnswerLayout layout)
    : packet_(packet), layout_(layout) {
  // packet_ is a reference, so the packet must outlive this object.
  assert(packet.size() >= answer_len(layout));
}

Slot ReturnValues::slot_of(std::string_view name) const {
  size_t offset = EVT_HEADER_LEN;
  for (const ReturnField& field : layout_) {
    // Offsets accumulate: the first field sits at 7, and the second at 7 plus the first field's
    // width.
    if (name == field.name) return {offset, field.width};
    offset += field.width;
  }
  // In release builds an unknown name gives an empty slot, which reads as 0 from operator[] and as
  // no bytes from bytes.
  assert(false && "no such return value");
  return {0, 0};
}

uint64_t ReturnValues::operator[](std::string_view name) const {
  return read_le(packet_, slot_of(name));
}

Bytes ReturnValues::bytes(std::string_view name) const {
  const Slot slot = slot_of(name);
  const auto first = packet_.begin() + static_cast<std::ptrdiff_t>(slot.offset);
  return Bytes(first, first + static_cast<std::ptrdiff_t>(slot.width));
}

}  // namespace hci_fields
