// The chip's command table and one handler per command.
#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "chipsim/chip_model.h"
#include "chipsim/hci_wire.h"
#include "co_hci/co_opcodes.h"
#include "co_hci/hci_pkt.h"

namespace chipsim {

namespace {

// One named value with inclusive bounds lo and hi.
struct RangeCheck {
  const char* field;
  long value;
  long lo, hi;
};

// Checks run in list order and the first failure stops the walk, so a caller gets one message
// only, for example "channel 40 out of range" for channel 40 against 0 to 39. Nothing means every
// value fits.
std::optional<std::string> first_out_of_range(std::initializer_list<RangeCheck> checks) {
  for (const auto& c : checks)
    if (c.value < c.lo || c.value > c.hi) return std::string(c.field) + " " + std::to_string(c.value) + " out of range";
  return std::nullopt;
}

// CTE length 0 means no CTE; 2 to 20 (in 8 µs units) is a CTE; 1 is reserved.
std::optional<std::string> cte_problem(long cte_len, long cte_type, long sp_len) {
  // Checked first because the list below would accept 1 within 0 to 20.
  if (cte_len == 1) return std::string("CTE length 1 out of range");
  return first_out_of_range({{"CTE length", cte_len, 0, 20}, {"CTE type", cte_type, 0, 2},
                             {"switching pattern length", sp_len, 0, 75}});
}


// Uppercase and zero-padded to `digits`, so hex(0x1F, 2) gives "0x1F" and hex(5) gives
// "0x00000005"; sixteen bytes hold "0x", eight digits and the terminator.
std::string hex(uint32_t value, int digits = 8) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
  return buf;
}

// Length and payload name appear only for transmit tests, so pkt_type is used as an index into
// LE_TEST_PAYLOAD_NAMES only after the TX handlers have checked it is 0 to 7.
std::string test_note(const LeTestParams& t) {
  std::string note = "ch " + std::to_string(t.channel) + " " + phy_name(t.phy, t.transmit);
  if (t.transmit) note += ", " + std::to_string(t.pkt_len) + " bytes " + LE_TEST_PAYLOAD_NAMES[t.pkt_type];
  if (t.power_dbm) note += ", " + std::to_string(*t.power_dbm) + " dBm";
  return note;
}

// Debug memory commands accept only this access type with this byte length.
constexpr uint8_t DBG_MEM_TYPE_WORD = 0x20;
constexpr uint8_t DBG_MEM_WORD_LEN = 4;
// A CW channel of 255 turns the carrier off instead of naming a channel.
constexpr uint8_t CW_OFF = 255;
constexpr long MAX_GPIO_PIN = 31;
// Power-save mode 3 is both the highest accepted mode and the one that puts the chip to sleep.
constexpr uint8_t PSM_SLEEP = 3;
// Status byte the GPIO self-test reports when any pair fails.
constexpr uint8_t GPIO_TEST_FAILED = 0x01;
constexpr double COREMARK_PER_MHZ = 3.42;
// The MCU benchmark delay grows by one step for every 32 whole iterations.
constexpr int MCU_ITERATIONS_PER_STEP = 32;

}  // namespace

// Built once on first call. Columns are opcode, min and max parameter length, result_len, event
// kind and handler; a max of 255 marks a variable-length command whose handler checks the exact
// length. handle_command takes the first row whose opcode matches.
const std::vector<ChipModel::CommandSpec>& ChipModel::command_table() {
  using namespace OPCodes;
  constexpr auto DONE = EventKind::COMPLETE;
  constexpr auto STATUS = EventKind::STATUS;
  static const std::vector<CommandSpec> table{
      {HCI_RESET, 0, 0, 0, DONE, &ChipModel::on_reset},
      {HCI_READ_VER_OPCODE, 0, 0, 8, DONE, &ChipModel::on_read_version},
      {HCI_LE_TEST_END_CMD_OPCODE, 0, 0, 2, DONE, &ChipModel::on_le_test_end},
      {HCI_LE_ENH_RX_TEST_CMD_OPCODE, 3, 3, 0, DONE, &ChipModel::on_le_rx_test},
      {HCI_LE_ENH_TX_TEST_CMD_OPCODE, 4, 4, 0, DONE, &ChipModel::on_le_tx_test},
      {HCI_LE_RX_TEST_V3_CMD_OPCODE, 7, 255, 0, DONE, &ChipModel::on_le_rx_test_v3},
      {HCI_LE_TX_TEST_V3_CMD_OPCODE, 7, 255, 0, DONE, &ChipModel::on_le_tx_test_v3},
      {HCI_LE_TX_TEST_V4_CMD_OPCODE, 8, 255, 0, DONE, &ChipModel::on_le_tx_test_v4},
      {HCI_DBG_RD_MEM_CMD_OPCODE, 6, 6, 5, DONE, &ChipModel::on_dbg_mem_read},
      {HCI_DBG_WR_MEM_CMD_OPCODE, 10, 10, 0, DONE, &ChipModel::on_dbg_mem_write},
      {HCI_DBG_BLE_REG_RD_CMD_OPCODE, 2, 4, 8, DONE, &ChipModel::on_reg_read},
      {HCI_DBG_BLE_REG_WR_CMD_OPCODE, 6, 8, 4, DONE, &ChipModel::on_reg_write},
      {HCI_RD_PMU_RADIO_REG_CMD_OPCODE, 9, 9, 12, DONE, &ChipModel::on_pmu_read},
      {HCI_WR_PMU_RADIO_REG_CMD_OPCODE, 13, 13, 12, DONE, &ChipModel::on_pmu_write},
      {HCI_XTAL_32K_PIN_OUT_OPCODE, 1, 1, 0, DONE, &ChipModel::on_xtal32k_pin_out},
      {TX_CW_MODE_CTRL_OPCODE, 1, 1, 0, DONE, &ChipModel::on_cw_mode},
      {XTAL_CAP_SET_OPCODE, 1, 1, 0, DONE, &ChipModel::on_xtal_cap_set},
      {MEMORY_READ_OPCODE, 4, 4, 4, DONE, &ChipModel::on_memory_read},
      {GPIO_SELF_TEST, 1, 255, 0, DONE, &ChipModel::on_gpio_test},
      {SET_PSM_OPCODE, 1, 1, 0, DONE, &ChipModel::on_power_save},
      {GET_MCU_SCORE_OPCODE, 3, 3, 2, DONE, &ChipModel::on_mcu_score},
      {GET_ATE_TAG, 0, 0, 6, DONE, &ChipModel::on_ate_tag},
      {LHCI_OPCODE_VS_GET_TEST_TX_PKT_NUM, 0, 0, 4, DONE, &ChipModel::on_tx_pkt_num},
      {OPCODE_VS_SET_DTM_PKT_INTERVAL, 1, 1, 0, DONE, &ChipModel::on_dtm_interval},
      {OPCODE_VS_SET_CS_TEST_UNSYNC_MODE, 1, 1, 0, DONE, &ChipModel::on_cs_unsync},
      {HCI_LE_CS_TEST_OPCODE, CS_TEST_FIXED_LEN, 255, 0, STATUS, &ChipModel::on_cs_test},
      {HCI_LE_CS_TEST_END_OPCODE, 0, 0, 0, STATUS, &ChipModel::on_cs_test_end},
  };
  return table;
}

// Any status other than SUCCESS from start_test is reported as a test already running, added to
// the caller's note.
ChipModel::Reply ChipModel::start_le_test(const LeTestParams& test, std::string note) {
  Reply reply;
  reply.status = radio_.start_test(test, now());
  reply.note = std::move(note);
  if (reply.status != hci_status::SUCCESS) reply.note += ", a test is already running";
  return reply;
}

// A default Reply means status 0 with no return values.
ChipModel::Reply ChipModel::on_reset(const Bytes&) {
  radio_.reset(now());
  return {};
}

// Eight little-endian bytes, matching the table's result_len: HCI version (1), revision (2), LMP
// version (1), manufacturer (2), LMP subversion (2).
ChipModel::Reply ChipModel::on_read_version(const Bytes&) {
  Reply reply;
  put_le(reply.results, CHIP_HCI_VERSION, 1);
  put_le(reply.results, CHIP_HCI_REVISION, 2);
  put_le(reply.results, CHIP_HCI_VERSION, 1);  // LMP version follows the HCI version
  put_le(reply.results, CHIP_MANUFACTURER, 2);
  put_le(reply.results, CHIP_LMP_SUBVERSION, 2);
  return reply;
}

ChipModel::Reply ChipModel::on_le_test_end(const Bytes&) {
  // Sampled before end_test so it describes the test being ended.
  const bool transmitting = radio_.state(now()).activity == RadioActivity::TX_TEST;
  auto count = radio_.end_test(now());
  // With no test running the reply is COMMAND_DISALLOWED, and handle_command zero-fills the two
  // count bytes.
  if (!count) return error(hci_status::COMMAND_DISALLOWED, "no test running");
  Reply reply;
  put_le(reply.results, *count, 2);
  reply.note = transmitting ? std::to_string(radio_.tx_packet_count(now())) + " packets sent"
                            : std::to_string(*count) + " packets received";
  return reply;
}

ChipModel::Reply ChipModel::on_le_rx_test(const Bytes& params) {
  ParamReader in(params);
  LeTestParams test;
  test.transmit = false;
  test.channel = static_cast<int>(in.take(1));
  test.phy = static_cast<int>(in.take(1));
  // The modulation index is range-checked but not stored in the test.
  const long mod_idx = in.take(1);
  if (auto bad = first_out_of_range({{"channel", test.channel, 0, 39}, {"PHY", test.phy, 1, 3},
                                     {"modulation index", mod_idx, 0, 1}}))
    return error(hci_status::INVALID_PARAMETERS, *bad);
  return start_le_test(test, test_note(test));
}

// Unlike the receive test, PHY may go up to 4; pkt_len is taken as read, so any byte value is
// accepted.
ChipModel::Reply ChipModel::on_le_tx_test(const Bytes& params) {
  ParamReader in(params);
  LeTestParams test;
  test.channel = static_cast<int>(in.take(1));
  test.pkt_len = static_cast<int>(in.take(1));
  test.pkt_type = static_cast<int>(in.take(1));
  test.phy = static_cast<int>(in.take(1));
  if (auto bad = first_out_of_range({{"channel", test.channel, 0, 39}, {"payload type", test.pkt_type, 0, 7},
                                     {"PHY", test.phy, 1, 4}}))
    return error(hci_status::INVALID_PARAMETERS, *bad);
  return start_le_test(test, test_note(test));
}

ChipModel::Reply ChipModel::on_le_rx_test_v3(const Bytes& params) {
  ParamReader in(params);
  LeTestParams test;
  test.transmit = false;
  test.channel = static_cast<int>(in.take(1));
  test.phy = static_cast<int>(in.take(1));
  const long mod_idx = in.take(1), cte_len = in.take(1), cte_type = in.take(1), slot = in.take(1),
             sp_len = in.take(1);
  // Seven fixed bytes come before sp_len antenna IDs, so sp_len 4 needs exactly 11 bytes. The IDs
  // themselves are never read.
  if (params.size() != 7 + static_cast<size_t>(sp_len))
    return error(hci_status::INVALID_PARAMETERS, "parameter length does not match the antenna IDs");
  auto bad = first_out_of_range({{"channel", test.channel, 0, 39}, {"PHY", test.phy, 1, 3},
                                 {"modulation index", mod_idx, 0, 1}, {"slot durations", slot, 1, 2}});
  // The CTE checks run only when the first list passes, so exactly one message is reported.
  if (!bad) bad = cte_problem(cte_len, cte_type, sp_len);
  if (bad) return error(hci_status::INVALID_PARAMETERS, *bad);
  return start_le_test(test, test_note(test) + ", CTE length " + std::to_string(cte_len));
}

ChipModel::Reply ChipModel::on_le_tx_test_v3(const Bytes& params) { return le_tx_test_cte(params, false); }

ChipModel::Reply ChipModel::on_le_tx_test_v4(const Bytes& params) { return le_tx_test_cte(params, true); }

// Shared by v3 and v4; with_power adds one signed power byte after the antenna IDs, so v4 with
// sp_len 2 needs 7 + 2 + 1 = 10 bytes.
ChipModel::Reply ChipModel::le_tx_test_cte(const Bytes& params, bool with_power) {
  ParamReader in(params);
  LeTestParams test;
  test.channel = static_cast<int>(in.take(1));
  test.pkt_len = static_cast<int>(in.take(1));
  test.pkt_type = static_cast<int>(in.take(1));
  test.phy = static_cast<int>(in.take(1));
  const long cte_len = in.take(1), cte_type = in.take(1), sp_len = in.take(1);
  // Skipping the antenna IDs leaves the reader on the power byte for v4.
  in.take_bytes(static_cast<size_t>(sp_len));
  if (params.size() != 7 + static_cast<size_t>(sp_len) + (with_power ? 1 : 0))
    return error(hci_status::INVALID_PARAMETERS, "parameter length does not match the antenna IDs");
  auto bad = first_out_of_range({{"channel", test.channel, 0, 39}, {"payload type", test.pkt_type, 0, 7},
                                 {"PHY", test.phy, 1, 4}});
  if (!bad) bad = cte_problem(cte_len, cte_type, sp_len);
  if (with_power) {
    // Read as signed, so 0x80 becomes -128 and is rejected, while 0x7F becomes 127 and is
    // accepted.
    const int power = static_cast<int8_t>(in.take(1));
    // -127 to 20 dBm, or 126 and 127 for the lowest and highest level.
    if (!bad && (power < -127 || (power > 20 && power < 126)))
      bad = "power " + std::to_string(power) + " dBm out of range";
    test.power_dbm = power;
  }
  if (bad) return error(hci_status::INVALID_PARAMETERS, *bad);
  // The CTE length goes into the note only when it is nonzero.
  return start_le_test(test, test_note(test) + (cte_len ? ", CTE length " + std::to_string(cte_len) : ""));
}

// Reads four address bytes, then type and length. The five result bytes are the length byte
// followed by the word.
ChipModel::Reply ChipModel::on_dbg_mem_read(const Bytes& params) {
  ParamReader in(params);
  const uint32_t addr = in.take(4);
  const uint32_t type = in.take(1), len = in.take(1);
  if (type != DBG_MEM_TYPE_WORD || len != DBG_MEM_WORD_LEN)
    return error(hci_status::INVALID_PARAMETERS, "only 32-bit word access");
  const uint32_t value = memory_.read(addr);
  Reply reply;
  put_le(reply.results, DBG_MEM_WORD_LEN, 1);
  put_le(reply.results, value, 4);
  reply.note = "[" + hex(addr) + "] = " + hex(value);
  return reply;
}

// Same layout as the read, followed by the four value bytes; there are no return values.
ChipModel::Reply ChipModel::on_dbg_mem_write(const Bytes& params) {
  ParamReader in(params);
  const uint32_t addr = in.take(4);
  const uint32_t type = in.take(1), len = in.take(1), value = in.take(4);
  if (type != DBG_MEM_TYPE_WORD || len != DBG_MEM_WORD_LEN)
    return error(hci_status::INVALID_PARAMETERS, "only 32-bit word access");
  memory_.write(addr, value);
  Reply reply;
  reply.note = "[" + hex(addr) + "] = " + hex(value);
  return reply;
}

// Two forms told apart by their length: a BLE register offset (2 bytes) or a 32-bit address.
ChipModel::Reply ChipModel::on_reg_read(const Bytes& params) {
  // The table admits 2 to 4 bytes and 3 is refused here, leaving width 2 or 4. Offset 0xD0, for
  // example, reads 0x401200D0, RFTESTCNTL. The result echoes `where` in its own width ahead of the
  // value, 6 or 8 bytes, and the note prints 4 or 8 hex digits.
  if (params.size() == 3) return error(hci_status::INVALID_PARAMETERS, "parameter length 3");
  const size_t width = params.size();
  ParamReader in(params);
  const uint32_t where = in.take(width);
  const uint32_t addr = width == 2 ? BLE_CTRL_BASE + where : where;
  const uint32_t value = memory_.read(addr);
  Reply reply;
  put_le(reply.results, where, width);
  put_le(reply.results, value, 4);
  reply.note = "[" + hex(where, static_cast<int>(2 * width)) + "] = " + hex(value);
  return reply;
}

ChipModel::Reply ChipModel::on_reg_write(const Bytes& params) {
  // The table admits 6 to 8 bytes; refusing 7 leaves an address width of 2 or 4, followed by the
  // 4-byte value.
  if (params.size() == 7) return error(hci_status::INVALID_PARAMETERS, "parameter length 7");
  const size_t width = params.size() - 4;
  ParamReader in(params);
  const uint32_t where = in.take(width);
  const uint32_t value = in.take(4);
  memory_.write(width == 2 ? BLE_CTRL_BASE + where : where, value);
  Reply reply;
  // Only the address is echoed, in its own width.
  put_le(reply.results, where, width);
  reply.note = "[" + hex(where, static_cast<int>(2 * width)) + "] = " + hex(value);
  return reply;
}

// Both PMU/radio register commands answer with the block, the address and the value.
ChipModel::Reply ChipModel::pmu_reply(uint32_t block, uint32_t addr, uint32_t value, bool is_pmu) {
  Reply reply;
  put_le(reply.results, block, 4);
  put_le(reply.results, addr, 4);
  put_le(reply.results, value, 4);
  reply.note = std::string(is_pmu ? "PMU" : "radio") + " block " + std::to_string(block) + " addr " +
               std::to_string(addr) + " = " + hex(value);
  return reply;
}

ChipModel::Reply ChipModel::on_pmu_read(const Bytes& params) {
  ParamReader in(params);
  const uint32_t block = in.take(4), addr = in.take(4), is_pmu = in.take(1);
  // The flag must be 0 for a radio register or 1 for a PMU register; the two share no keys.
  if (is_pmu > 1) return error(hci_status::INVALID_PARAMETERS, "PMU flag " + std::to_string(is_pmu));
  auto reg = pmu_regs_.find({is_pmu == 1, block, addr});
  // A register never written reads 0.
  return pmu_reply(block, addr, reg == pmu_regs_.end() ? 0 : reg->second, is_pmu == 1);
}

ChipModel::Reply ChipModel::on_pmu_write(const Bytes& params) {
  ParamReader in(params);
  const uint32_t block = in.take(4), addr = in.take(4), value = in.take(4), is_pmu = in.take(1);
  if (is_pmu > 1) return error(hci_status::INVALID_PARAMETERS, "PMU flag " + std::to_string(is_pmu));
  pmu_regs_[{is_pmu == 1, block, addr}] = value;
  return pmu_reply(block, addr, value, is_pmu == 1);
}

ChipModel::Reply ChipModel::on_xtal32k_pin_out(const Bytes& params) {
  // The pin is only validated and echoed in the note; no state changes. The table's minimum length
  // of 1 guarantees params[0].
  const long pin = params[0];
  if (auto bad = first_out_of_range({{"pin", pin, 0, MAX_GPIO_PIN}})) return error(hci_status::INVALID_PARAMETERS, *bad);
  Reply reply;
  reply.note = "pin " + std::to_string(pin);
  return reply;
}

ChipModel::Reply ChipModel::on_cw_mode(const Bytes& params) {
  const int channel = params[0];
  Reply reply;
  // Off writes 0 to mode_cntl; channels 40 to 254 are refused.
  if (channel == CW_OFF) {
    radio_.set_mode_cntl(0);
    reply.note = "off";
    return reply;
  }
  if (auto bad = first_out_of_range({{"channel", channel, 0, 39}})) return error(hci_status::INVALID_PARAMETERS, *bad);
  radio_.set_mode_cntl(mode_cntl::carrier_on(channel));
  reply.note = "ch " + std::to_string(channel);
  return reply;
}

ChipModel::Reply ChipModel::on_xtal_cap_set(const Bytes& params) {
  // Any byte value is taken as it is, with no range check.
  radio_.set_xtal_cap(params[0]);
  Reply reply;
  reply.note = hex(params[0], 2);
  return reply;
}

// Unlike the debug read, only the 4-byte word is returned, with no length byte.
ChipModel::Reply ChipModel::on_memory_read(const Bytes& params) {
  ParamReader in(params);
  const uint32_t addr = in.take(4);
  const uint32_t value = memory_.read(addr);
  Reply reply;
  put_le(reply.results, value, 4);
  reply.note = "[" + hex(addr) + "] = " + hex(value);
  return reply;
}

bool ChipModel::gpio_pair_wired(int a, int b) const {
  for (const auto& [x, y] : config_.gpio_pairs)
    if ((x == a && y == b) || (x == b && y == a)) return true;
  return false;
}

// Pins come as pairs wired to each other on the test board; a trailing odd pin is not tested.
ChipModel::Reply ChipModel::on_gpio_test(const Bytes& params) {
  // params[0] is the pair count and the rest are pins taken two at a time, so [2, 4, 5, 6, 7, 9]
  // tests 4-5 and 6-7 and ignores 9. Every pair is listed even after one fails.
  const size_t pairs = params[0];
  const size_t pins = params.size() - 1;
  if (pairs * 2 > pins) return error(hci_status::INVALID_PARAMETERS, "fewer pins than pairs");
  Reply reply;
  for (size_t i = 0; i < pairs; ++i) {
    const int a = params[1 + 2 * i], b = params[2 + 2 * i];
    const bool wired = gpio_pair_wired(a, b);
    reply.note += (i ? " " : "") + std::to_string(a) + "-" + std::to_string(b) + (wired ? "" : " (open)");
    if (!wired) reply.status = GPIO_TEST_FAILED;
  }
  // Forces the failure even when every pair is wired.
  if (config_.failing_test == "gpio") reply.status = GPIO_TEST_FAILED;
  return reply;
}

ChipModel::Reply ChipModel::on_power_save(const Bytes& params) {
  const long mode = params[0];
  // Modes 0 to 3 are accepted; only mode 3 changes state.
  if (auto bad = first_out_of_range({{"mode", mode, 0, PSM_SLEEP}})) return error(hci_status::INVALID_PARAMETERS, *bad);
  Reply reply;
  reply.note = "mode " + std::to_string(mode);
  if (mode == PSM_SLEEP) {
    // The chip goes to sleep at once and never answers; only wake() brings it back.
    asleep_ = true;
    // From here handle_command ignores every command until wake() is called.
    reply.silent = true;
    reply.note += ", asleep";
  }
  return reply;
}

// A CoreMark-like score: proportional to the clock, a little lower for short runs.
ChipModel::Reply ChipModel::on_mcu_score(const Bytes& params) {
  ParamReader in(params);
  const long iterations = in.take(2), clock_mhz = in.take(1);
  if (auto bad = first_out_of_range({{"iterations", iterations, 1, 0xFFFF}, {"clock", clock_mhz, 1, 255}}))
    return error(hci_status::INVALID_PARAMETERS, *bad);
  // For 1000 iterations at 64 MHz: 64 × 3.42 × 1000 / 1002 ≈ 218.44, sent as 218 in two bytes. The
  // highest clock, 255 MHz, stays below 873, so the value always fits.
  const double full_score = clock_mhz * COREMARK_PER_MHZ * iterations / (iterations + 2.0);
  const double score = config_.failing_test == "mcu" ? full_score / 2 : full_score;
  Reply reply;
  put_le(reply.results, static_cast<uint32_t>(std::lround(score)), 2);
  // Integer division: 1000 iterations give 31 steps, and fewer than 32 give no delay at all.
  reply.delay_s = static_cast<double>(iterations / MCU_ITERATIONS_PER_STEP) * config_.mcu_seconds_per_32_iterations;
  reply.note = std::to_string(clock_mhz) + " MHz, " + std::to_string(iterations) + " iterations: " +
               std::to_string(std::lround(score));
  return reply;
}

ChipModel::Reply ChipModel::on_ate_tag(const Bytes&) {
  // A forced failure returns COMMAND_DISALLOWED, and handle_command zero-fills the six tag bytes.
  if (config_.failing_test == "ate_tag") return error(hci_status::COMMAND_DISALLOWED, "told to fail");
  Reply reply;
  // The six bytes parsed at construction; the note shows the tag text as configured.
  reply.results = ate_tag_;
  reply.note = config_.ate_tag;
  return reply;
}

ChipModel::Reply ChipModel::on_tx_pkt_num(const Bytes&) {
  const uint32_t count = radio_.tx_packet_count(now());
  Reply reply;
  put_le(reply.results, count, 4);
  reply.note = std::to_string(count);
  return reply;
}

ChipModel::Reply ChipModel::on_dtm_interval(const Bytes& params) {
  // Any slot count from 0 to 255 is stored without a check.
  radio_.set_dtm_interval_slots(params[0]);
  Reply reply;
  reply.note = std::to_string(params[0]) + " slots";
  return reply;
}

ChipModel::Reply ChipModel::on_cs_unsync(const Bytes& params) {
  const long enable = params[0];
  // Only 0 and 1 are accepted.
  if (auto bad = first_out_of_range({{"enable", enable, 0, 1}})) return error(hci_status::INVALID_PARAMETERS, *bad);
  radio_.set_cs_unsync(enable == 1);
  Reply reply;
  reply.note = enable ? "on" : "off";
  return reply;
}

}  // namespace chipsim
