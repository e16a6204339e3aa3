#pragma once
// The standard HCI error codes with their meanings, and the display name of every command the
// tool sends. Host and virtual chip both take their texts from here.
#include <cstdint>
#include <string>

namespace hci_status {
inline constexpr uint8_t SUCCESS = 0x00;
inline constexpr uint8_t UNKNOWN_COMMAND = 0x01;
inline constexpr uint8_t COMMAND_DISALLOWED = 0x0C;
inline constexpr uint8_t INVALID_PARAMETERS = 0x12;

// The standard meaning of an error code, or "not a standard HCI error code".
const char* meaning(uint8_t status);
// "0x12 (Invalid HCI Command Parameters)".
std::string describe(uint8_t status);
}  // namespace hci_status

// "LE Enhanced Transmitter Test"; "command 0xABCD" for an opcode the tool does not send.
std::string command_name(uint16_t opcode);
