#pragma once
// The failures of an exchange with the chip: the transport's two, the chip's refusal, and the
// serial library's own.
#include <cstdint>
#include <stdexcept>
#include <string>

struct HciTimeoutError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A time-out over a link that may still hand the command to the chip: it may yet be carried out.
struct HciOutcomeUnknown : HciTimeoutError {
  using HciTimeoutError::HciTimeoutError;
};

struct HciInvalidArgument : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The chip answered with a non-zero status: "{command} refused by the chip: status 0x12
// (Invalid HCI Command Parameters)".
struct HciStatusError : std::runtime_error {
  HciStatusError(uint16_t opcode, uint8_t status);
  uint16_t opcode;
  uint8_t status;
};

struct SerialError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
