/*
 * Builds the vendor-specific commands. Most send one or a few byte settings and expect no answer
 * fields. The MCU score, ATE tag and TX packet count commands each read back one field, which
 * their store_results keeps in a member. Of these, the MCU score and ATE tag commands pass
 * ResultsKept::WHATEVER_STATUS to CompleteEventCommand, unlike the rest.
 */
#include <utility>

#include "co_hci/hci_pkt.h"
#include "co_hci/hex_text.h"

using hci_fields::Field;
using hci_fields::ReturnField;
using hci_fields::ReturnValues;

namespace {

constexpr ReturnField MCU_SCORE_ANSWER[] = {{"score", 2}};
constexpr ReturnField ATE_TAG_ANSWER[] = {{"tag", 6}};
constexpr ReturnField TX_NOP_ANSWER[] = {{"tx_nop", 4}};

}  // namespace

HciSetXtalCapValue::HciSetXtalCapValue(int64_t data)
    : CompleteEventCommand(OPCodes::XTAL_CAP_SET_OPCODE), data(data) {}

std::vector<Field> HciSetXtalCapValue::params() const { return {{"data", 1, data}}; }

HciTxCwModeControl::HciTxCwModeControl(int64_t channel)
    : CompleteEventCommand(OPCodes::TX_CW_MODE_CTRL_OPCODE),
      channel(channel) {}

std::vector<Field> HciTxCwModeControl::params() const { return {{"channel", 1, channel}}; }

HciSetPowerSaveMode::HciSetPowerSaveMode(int64_t mode)
    : CompleteEventCommand(OPCodes::SET_PSM_OPCODE), mode(mode) {}

std::vector<Field> HciSetPowerSaveMode::params() const { return {{"mode", 1, mode}}; }

HciStartGpioTest::HciStartGpioTest(std::vector<int64_t> gpio_list)
    : CompleteEventCommand(OPCodes::GPIO_SELF_TEST),
      gpio_list(std::move(gpio_list)) {}

std::vector<Field> HciStartGpioTest::params() const {
  // Pins go as pairs of consecutive entries; an odd last pin is sent but not counted.
  std::vector<Field> fields{{"pair count", 1, static_cast<int64_t>(gpio_list.size() / 2)}};
  // e.g. {3, 4, 5} sends a count of 1 followed by all three pins, and an empty list sends only a
  // count of 0.
  for (int64_t pin : gpio_list) fields.push_back({"gpio pin", 1, pin});
  return fields;
}

HciGetMcuScore::HciGetMcuScore(int64_t clock_mhz, int64_t iterations)
    : CompleteEventCommand(OPCodes::GET_MCU_SCORE_OPCODE, MCU_SCORE_ANSWER,
                           ResultsKept::WHATEVER_STATUS),
      clock_mhz(clock_mhz),
      iterations(iterations) {}

std::vector<Field> HciGetMcuScore::params() const {
  // iterations goes first as 2 bytes and clock_mhz second as 1 byte, the reverse of the
  // constructor's argument order.
  return {{"iterations", 2, iterations}, {"clock_mhz", 1, clock_mhz}};
}

void HciGetMcuScore::store_results(const ReturnValues& values) {
  score = static_cast<int>(values["score"]);
}

HciGetAteTag::HciGetAteTag()
    : CompleteEventCommand(OPCodes::GET_ATE_TAG, ATE_TAG_ANSWER, ResultsKept::WHATEVER_STATUS) {}

// The 6-byte tag is taken as raw bytes and kept as 12 lower-case hex digits with no separators.
void HciGetAteTag::store_results(const ReturnValues& values) { ts_serial = hex_compact(values.bytes("tag")); }

HciGetTxNopTibro::HciGetTxNopTibro()
    : CompleteEventCommand(OPCodes::LHCI_OPCODE_VS_GET_TEST_TX_PKT_NUM, TX_NOP_ANSWER) {}

void HciGetTxNopTibro::store_results(const ReturnValues& values) {
  // The 4-byte count fills the whole uint32_t.
  tx_nop = static_cast<uint32_t>(values["tx_nop"]);
}

HciSetDtmPktInterval::HciSetDtmPktInterval(int64_t interval)
    : CompleteEventCommand(OPCodes::OPCODE_VS_SET_DTM_PKT_INTERVAL),
      interval(interval) {}

std::vector<Field> HciSetDtmPktInterval::params() const { return {{"interval", 1, interval}}; }

HciSetCsTestUnsyncMode::HciSetCsTestUnsyncMode(int64_t enable)
    : CompleteEventCommand(OPCodes::OPCODE_VS_SET_CS_TEST_UNSYNC_MODE),
      enable(enable) {}

std::vector<Field> HciSetCsTestUnsyncMode::params() const { return {{"enable", 1, enable}}; }

HciXtal32kPinOut::HciXtal32kPinOut(int64_t pin)
    : CompleteEventCommand(OPCodes::HCI_XTAL_32K_PIN_OUT_OPCODE),
      pin(pin) {}

std::vector<Field> HciXtal32kPinOut::params() const { return {{"pin", 1, pin}}; }
