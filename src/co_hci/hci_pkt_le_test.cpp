/*
 * Builds the parameter lists of the LE receiver and transmitter test commands and reads the packet
 * count that LE Test End returns. The later versions of those commands add an antenna ID string,
 * which is turned into one-byte fields. HciRxTestV3 and HciTxTestV4 put their fixed fields first,
 * then with_antenna_ids appends one "ant_id" field per parsed digit pair, so their parameter
 * length grows with the string. The constructors only store the string, so a malformed one throws
 * HciInvalidArgument when params() is called, not at construction.
 */
#include <cctype>
#include <string>
#include <utility>

#include "co_hci/hci_errors.h"
#include "co_hci/hci_pkt.h"

using hci_fields::Field;
using hci_fields::ReturnField;

namespace {

constexpr ReturnField TEST_END_ANSWER[] = {{"num_packets", 2}};
constexpr int64_t BYTE_MASK = 0xFF;

// Returns 0 to 15 for a hex digit of either case and -1 for anything else; the unsigned char cast
// keeps std::tolower defined for bytes above 0x7F.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const int lower = std::tolower(static_cast<unsigned char>(c));
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

[[noreturn]] void bad_antenna_ids(const std::string& text, const std::string& why) {
  throw HciInvalidArgument("ant_id \"" + text + "\": " + why);
}

// Antenna IDs are hexadecimal digit pairs, one byte each; blanks may separate the pairs.
// The count is not compared with sp_len: the caller keeps the two in step.
std::vector<Field> antenna_id_fields(const std::string& text, int64_t sp_len) {
  std::vector<Field> fields;
  size_t i = 0;
  while (i < text.size()) {
    // Blanks are skipped only between pairs: the two digits of a pair must touch, so "0 1" fails
    // with "' ' is not a hexadecimal digit".
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    // A digit with nothing after it, as the 2 in "012", counts as an odd number of digits.
    if (i + 1 >= text.size()) bad_antenna_ids(text, "odd number of hexadecimal digits");
    const int high = hex_digit(text[i]);
    const int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) {
      // Names the first bad character of the pair, so the high digit is reported when both are
      // bad.
      bad_antenna_ids(
          text, "'" + std::string(1, text[high < 0 ? i : i + 1]) + "' is not a hexadecimal digit");
    }
    // e.g. "01 0a2B" gives three fields holding 1, 10 and 43.
    fields.push_back({"ant_id", 1, high * 16 + low});
    i += 2;
  }
  // Empty or blank-only text is accepted only when sp_len is 0 or negative.
  if (fields.empty() && sp_len > 0) {
    bad_antenna_ids(text, "no antenna IDs for switching pattern length " + std::to_string(sp_len));
  }
  return fields;
}

std::vector<Field> with_antenna_ids(std::vector<Field> fields, const std::string& ant_id,
                                    int64_t sp_len) {
  // The IDs go after the caller's fixed fields, so they are the last entries unless the caller
  // appends more, as HciTxTestV4 does.
  const std::vector<Field> ids = antenna_id_fields(ant_id, sp_len);
  fields.insert(fields.end(), ids.begin(), ids.end());
  return fields;
}

}  // namespace

HciLeTestEnd::HciLeTestEnd()
    : CompleteEventCommand(OPCodes::HCI_LE_TEST_END_CMD_OPCODE, TEST_END_ANSWER) {}

void HciLeTestEnd::store_results(const hci_fields::ReturnValues& values) {
  // num_packets is read as a 2-byte field, so the count fits in int.
  num_pkt_recv = static_cast<int>(values["num_packets"]);
}

HciRxTest::HciRxTest(int64_t channel, int64_t phy)
    : CompleteEventCommand(OPCodes::HCI_LE_ENH_RX_TEST_CMD_OPCODE),
      channel(channel),
      phy(phy) {}

std::vector<Field> HciRxTest::params() const {
  return {{"channel", 1, channel}, {"phy", 1, phy}, {"mod_idx", 1, mod_idx}};
}

HciTxTest::HciTxTest(int64_t channel, int64_t pkt_len, int64_t pkt_type, int64_t phy)
    : CompleteEventCommand(OPCodes::HCI_LE_ENH_TX_TEST_CMD_OPCODE),
      channel(channel),
      pkt_len(pkt_len),
      pkt_type(pkt_type),
      phy(phy) {}

std::vector<Field> HciTxTest::params() const {
  return {
      {"channel", 1, channel}, {"pkt_len", 1, pkt_len}, {"pkt_type", 1, pkt_type}, {"phy", 1, phy}};
}

HciRxTestV3::HciRxTestV3(int64_t channel, int64_t phy, int64_t cte_len, int64_t cte_type,
                         int64_t slot, int64_t sp_len, std::string ant_id)
    : CompleteEventCommand(OPCodes::HCI_LE_RX_TEST_V3_CMD_OPCODE),
      channel(channel),
      phy(phy),
      cte_len(cte_len),
      cte_type(cte_type),
      slot(slot),
      sp_len(sp_len),
      ant_id(std::move(ant_id)) {}

std::vector<Field> HciRxTestV3::params() const {
  return with_antenna_ids({{"channel", 1, channel},
                           {"phy", 1, phy},
                           {"test_type", 1, test_type},
                           {"cte_len", 1, cte_len},
                           {"cte_type", 1, cte_type},
                           {"slot", 1, slot},
                           {"sp_len", 1, sp_len}},
                          ant_id, sp_len);
}

HciTxTestV4::HciTxTestV4(int64_t channel, int64_t pkt_len, int64_t pkt_type, int64_t phy,
                         int64_t tx_pwr_lvl, int64_t cte_len, int64_t cte_type, int64_t sp_len,
                         std::string ant_id)
    : CompleteEventCommand(OPCodes::HCI_LE_TX_TEST_V4_CMD_OPCODE),
      channel(channel),
      pkt_len(pkt_len),
      pkt_type(pkt_type),
      phy(phy),
      tx_pwr_lvl(tx_pwr_lvl),
      cte_len(cte_len),
      cte_type(cte_type),
      sp_len(sp_len),
      ant_id(std::move(ant_id)) {}

std::vector<Field> HciTxTestV4::params() const {
  // tx_pwr_lvl is placed after the variable-length antenna IDs, not beside phy where the
  // constructor takes it; e.g. -10 dBm goes out as 0xF6 (246).
  std::vector<Field> fields = with_antenna_ids({{"channel", 1, channel},
                                                {"pkt_len", 1, pkt_len},
                                                {"pkt_type", 1, pkt_type},
                                                {"phy", 1, phy},
                                                {"cte_len", 1, cte_len},
                                                {"cte_type", 1, cte_type},
                                                {"sp_len", 1, sp_len}},
                                               ant_id, sp_len);
  // A signed dBm value goes out as its two's-complement byte; wider values keep their low byte.
  fields.push_back({"tx_pwr_lvl", 1, tx_pwr_lvl & BYTE_MASK});
  return fields;
}
