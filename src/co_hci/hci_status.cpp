/*
 * Turns HCI status codes and command opcodes into readable text and builds HciStatusError, the
 * exception that reports a refused command. Both lookups scan small constant tables linearly and
 * fall back when nothing matches: meaning gives a fixed phrase, and command_name gives the opcode
 * in hex. describe and the error message are assembled from these. The error also keeps the raw
 * opcode and status, so callers need not parse its text.
 */
#include "co_hci/hci_status.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "co_hci/co_opcodes.h"
#include "co_hci/hci_errors.h"

namespace {

// Formats with "0x", upper-case digits and zero padding to the given number of places, e.g. (0x0C,
// 2) gives "0x0C" and (0xC03, 4) gives "0x0C03". The 8-byte buffer holds "0x", up to five digits
// and the terminator; callers here pass only 8- and 16-bit values.
std::string hex_upper(unsigned value, int digits) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// One row of the status table; rows are unique by code. Codes absent from the table, such as 0x2B,
// 0x31, 0x33, 0x3F and anything above 0x47, get the fallback phrase from meaning.
struct StatusMeaning {
  uint8_t code;
  const char* text;
};

// The error codes of the Bluetooth Core Specification's controller error code list.
constexpr StatusMeaning STATUS_MEANINGS[] = {
    {0x00, "Success"},
    {0x01, "Unknown HCI Command"},
    {0x02, "Unknown Connection Identifier"},
    {0x03, "Hardware Failure"},
    {0x04, "Page Timeout"},
    {0x05, "Authentication Failure"},
    {0x06, "PIN or Key Missing"},
    {0x07, "Memory Capacity Exceeded"},
    {0x08, "Connection Timeout"},
    {0x09, "Connection Limit Exceeded"},
    {0x0A, "Synchronous Connection Limit To A Device Exceeded"},
    {0x0B, "Connection Already Exists"},
    {0x0C, "Command Disallowed"},
    {0x0D, "Connection Rejected due to Limited Resources"},
    {0x0E, "Connection Rejected Due To Security Reasons"},
    {0x0F, "Connection Rejected due to Unacceptable BD_ADDR"},
    {0x10, "Connection Accept Timeout Exceeded"},
    {0x11, "Unsupported Feature or Parameter Value"},
    {0x12, "Invalid HCI Command Parameters"},
    {0x13, "Remote User Terminated Connection"},
    {0x14, "Remote Device Terminated Connection due to Low Resources"},
    {0x15, "Remote Device Terminated Connection due to Power Off"},
    {0x16, "Connection Terminated By Local Host"},
    {0x17, "Repeated Attempts"},
    {0x18, "Pairing Not Allowed"},
    {0x19, "Unknown LMP PDU"},
    {0x1A, "Unsupported Remote Feature"},
    {0x1B, "SCO Offset Rejected"},
    {0x1C, "SCO Interval Rejected"},
    {0x1D, "SCO Air Mode Rejected"},
    {0x1E, "Invalid LMP Parameters / Invalid LL Parameters"},
    {0x1F, "Unspecified Error"},
    {0x20, "Unsupported LMP Parameter Value / Unsupported LL Parameter Value"},
    {0x21, "Role Change Not Allowed"},
    {0x22, "LMP Response Timeout / LL Response Timeout"},
    {0x23, "LMP Error Transaction Collision / LL Procedure Collision"},
    {0x24, "LMP PDU Not Allowed"},
    {0x25, "Encryption Mode Not Acceptable"},
    {0x26, "Link Key cannot be Changed"},
    {0x27, "Requested QoS Not Supported"},
    {0x28, "Instant Passed"},
    {0x29, "Pairing With Unit Key Not Supported"},
    {0x2A, "Different Transaction Collision"},
    {0x2C, "QoS Unacceptable Parameter"},
    {0x2D, "QoS Rejected"},
    {0x2E, "Channel Classification Not Supported"},
    {0x2F, "Insufficient Security"},
    {0x30, "Parameter Out Of Mandatory Range"},
    {0x32, "Role Switch Pending"},
    {0x34, "Reserved Slot Violation"},
    {0x35, "Role Switch Failed"},
    {0x36, "Extended Inquiry Response Too Large"},
    {0x37, "Secure Simple Pairing Not Supported By Host"},
    {0x38, "Host Busy - Pairing"},
    {0x39, "Connection Rejected due to No Suitable Channel Found"},
    {0x3A, "Controller Busy"},
    {0x3B, "Unacceptable Connection Parameters"},
    {0x3C, "Advertising Timeout"},
    {0x3D, "Connection Terminated due to MIC Failure"},
    {0x3E, "Connection Failed to be Established / Synchronization Timeout"},
    {0x40, "Coarse Clock Adjustment Rejected but Will Try to Adjust Using Clock Dragging"},
    {0x41, "Type0 Submap Not Defined"},
    {0x42, "Unknown Advertising Identifier"},
    {0x43, "Limit Reached"},
    {0x44, "Operation Cancelled by Host"},
    {0x45, "Packet Too Long"},
    {0x46, "Too Late"},
    {0x47, "Too Early"},
};

// One row of the opcode name table. If two OPCodes constants share a value, find_if returns the
// first matching row, so the name earlier in the table wins.
struct CommandName {
  uint16_t opcode;
  const char* name;
};

constexpr CommandName COMMAND_NAMES[] = {
    {OPCodes::HCI_READ_VER_OPCODE, "Read Local Version Information"},
    {OPCodes::HCI_RESET, "HCI Reset"},
    {OPCodes::HCI_LE_TEST_END_CMD_OPCODE, "LE Test End"},
    {OPCodes::HCI_LE_ENH_RX_TEST_CMD_OPCODE, "LE Enhanced Receiver Test"},
    {OPCodes::HCI_LE_ENH_TX_TEST_CMD_OPCODE, "LE Enhanced Transmitter Test"},
    {OPCodes::HCI_LE_RX_TEST_V3_CMD_OPCODE, "LE Receiver Test v3"},
    {OPCodes::HCI_LE_TX_TEST_V3_CMD_OPCODE, "LE Transmitter Test v3"},
    {OPCodes::HCI_LE_TX_TEST_V4_CMD_OPCODE, "LE Transmitter Test v4"},
    {OPCodes::HCI_DBG_RD_MEM_CMD_OPCODE, "Debug Memory Read"},
    {OPCodes::HCI_DBG_WR_MEM_CMD_OPCODE, "Debug Memory Write"},
    {OPCodes::HCI_DBG_BLE_REG_RD_CMD_OPCODE, "Register Read"},
    {OPCodes::HCI_DBG_BLE_REG_WR_CMD_OPCODE, "Register Write"},
    {OPCodes::HCI_RD_PMU_RADIO_REG_CMD_OPCODE, "PMU/Radio Register Read"},
    {OPCodes::HCI_WR_PMU_RADIO_REG_CMD_OPCODE, "PMU/Radio Register Write"},
    {OPCodes::HCI_XTAL_32K_PIN_OUT_OPCODE, "32 kHz Clock Pin Out"},
    {OPCodes::TX_CW_MODE_CTRL_OPCODE, "TX CW Mode Control"},
    {OPCodes::XTAL_CAP_SET_OPCODE, "16 MHz Crystal Trim Set"},
    {OPCodes::MEMORY_READ_OPCODE, "Memory Read"},
    {OPCodes::GPIO_SELF_TEST, "GPIO Self Test"},
    {OPCodes::SET_PSM_OPCODE, "Set Power Save Mode"},
    {OPCodes::GET_MCU_SCORE_OPCODE, "Get MCU Score"},
    {OPCodes::LHCI_OPCODE_VS_GET_TEST_TX_PKT_NUM, "Get TX Packet Count"},
    {OPCodes::OPCODE_VS_SET_DTM_PKT_INTERVAL, "Set DTM Packet Interval"},
    {OPCodes::OPCODE_VS_SET_CS_TEST_UNSYNC_MODE, "Set CS Test Unsync Mode"},
    {OPCodes::GET_ATE_TAG, "Get ATE Tag"},
    {OPCodes::HCI_LE_CS_TEST_OPCODE, "LE CS Test"},
    {OPCodes::HCI_LE_CS_TEST_END_OPCODE, "LE CS Test End"},
};

}  // namespace

namespace hci_status {

// A linear search over the table; row order does not matter because codes are unique.
const char* meaning(uint8_t status) {
  const auto found = std::find_if(std::begin(STATUS_MEANINGS), std::end(STATUS_MEANINGS),
                                  [status](const StatusMeaning& m) { return m.code == status; });
  // An unknown code gets a fixed phrase rather than an exception, so describe works on any byte.
  return found == std::end(STATUS_MEANINGS) ? "not a standard HCI error code" : found->text;
}

std::string describe(uint8_t status) {
  // e.g. 0x12 gives "0x12 (Invalid HCI Command Parameters)" and 0x2B gives "0x2B (not a standard
  // HCI error code)".
  return hex_upper(status, 2) + " (" + meaning(status) + ")";
}

}  // namespace hci_status

std::string command_name(uint16_t opcode) {
  const auto found = std::find_if(std::begin(COMMAND_NAMES), std::end(COMMAND_NAMES),
                                  [opcode](const CommandName& c) { return c.opcode == opcode; });
  if (found != std::end(COMMAND_NAMES)) return found->name;
  // An opcode not in the table, e.g. 0xFC01, gives "command 0xFC01".
  return "command " + hex_upper(opcode, 4);
}

// The message reads like "HCI Reset refused by the chip: status 0x0C (Command Disallowed)"; opcode
// and status keep the raw values for code that branches on them.
HciStatusError::HciStatusError(uint16_t opcode_value, uint8_t status_value)
    : std::runtime_error(command_name(opcode_value) + " refused by the chip: status " +
                         hci_status::describe(status_value)),
      opcode(opcode_value),
      status(status_value) {}
