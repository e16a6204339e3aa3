/*
 * Names the HCI opcodes, packet indicators, status values and event codes that the command classes
 * pack and read and that the virtual chip sends.
 */
#pragma once
// HCI opcodes: 0x0Cxx, 0x10xx and 0x20xx are standard commands, 0xF8xx and 0xFCxx vendor ones.
#include <cstdint>

namespace OPCodes {
// Standard HCI opcodes are OGF << 10 | OCF: for example 0x1001 is OGF 4, OCF 1.
inline constexpr uint16_t HCI_READ_VER_OPCODE = 0x1001;
inline constexpr uint16_t HCI_RESET = 0x0C03;
inline constexpr uint16_t HCI_LE_TEST_END_CMD_OPCODE = 0x201F;
inline constexpr uint16_t HCI_LE_ENH_RX_TEST_CMD_OPCODE = 0x2033;
inline constexpr uint16_t HCI_LE_ENH_TX_TEST_CMD_OPCODE = 0x2034;
inline constexpr uint16_t HCI_LE_RX_TEST_V3_CMD_OPCODE = 0x204F;
inline constexpr uint16_t HCI_LE_TX_TEST_V3_CMD_OPCODE = 0x2050;
inline constexpr uint16_t HCI_LE_TX_TEST_V4_CMD_OPCODE = 0x207B;
inline constexpr uint16_t HCI_DBG_RD_MEM_CMD_OPCODE = 0xFC01;
inline constexpr uint16_t HCI_DBG_WR_MEM_CMD_OPCODE = 0xFC02;
inline constexpr uint16_t HCI_DBG_BLE_REG_RD_CMD_OPCODE = 0xFC30;
inline constexpr uint16_t HCI_DBG_BLE_REG_WR_CMD_OPCODE = 0xFC31;
inline constexpr uint16_t HCI_RD_PMU_RADIO_REG_CMD_OPCODE = 0xFC32;
inline constexpr uint16_t HCI_WR_PMU_RADIO_REG_CMD_OPCODE = 0xFC33;
inline constexpr uint16_t HCI_XTAL_32K_PIN_OUT_OPCODE = 0xFC34;
// 0xF8xx is OGF 0x3E and 0xFCxx is OGF 0x3F, the vendor-specific group.
inline constexpr uint16_t TX_CW_MODE_CTRL_OPCODE = 0xF802;
inline constexpr uint16_t XTAL_CAP_SET_OPCODE = 0xF803;
inline constexpr uint16_t MEMORY_READ_OPCODE = 0xF804;
inline constexpr uint16_t GPIO_SELF_TEST = 0xF80E;
inline constexpr uint16_t SET_PSM_OPCODE = 0xF80F;
inline constexpr uint16_t GET_MCU_SCORE_OPCODE = 0xF810;
inline constexpr uint16_t LHCI_OPCODE_VS_GET_TEST_TX_PKT_NUM = 0xFC73;
inline constexpr uint16_t OPCODE_VS_SET_DTM_PKT_INTERVAL = 0xFC74;
inline constexpr uint16_t OPCODE_VS_SET_CS_TEST_UNSYNC_MODE = 0xFC75;
inline constexpr uint16_t GET_ATE_TAG = 0xF815;
// Channel-sounding test commands carry these inside their fixed bytes.
inline constexpr uint16_t HCI_LE_CS_TEST_OPCODE = 0x2095;
// It ends the test that HCI_LE_CS_TEST_OPCODE starts; CsTestCommand matches either opcode in a
// Command Status or a Command Complete event.
inline constexpr uint16_t HCI_LE_CS_TEST_END_OPCODE = 0x2096;
}  // namespace OPCodes

// The first byte of every packet: pack_command writes CMD there, and the answer readers require
// EVT there.
enum class MsgType : uint8_t { CMD = 0x01, EVT = 0x04 };

namespace StatusCode {
inline constexpr uint8_t SUCCESS = 0;
// It has the same value as the 0xFF that HciCommand::status starts at, so a command that was never
// answered reads as FAIL.
inline constexpr uint8_t FAIL = 0xFF;
}  // namespace StatusCode

// HCI event codes the virtual chip sends.
inline constexpr uint8_t HCI_EVT_COMMAND_COMPLETE = 0x0E;
// A Command Status event holds its status at offset 3 and its opcode at 5, while a Command
// Complete event holds its opcode at 4 and its status at 6.
inline constexpr uint8_t HCI_EVT_COMMAND_STATUS = 0x0F;
