/*
 * Turns the virtual chip's journal into short text lines for whole-sequence comparisons. describe
 * looks each entry's opcode up in a static table of lambdas, which read parameters at fixed byte
 * offsets, and shows any opcode not in the table as "opcode 0x..". le, bytes_hex and fields decode
 * little-endian values, runs of hex bytes and successive one-byte fields. hex and the three write
 * formatters produce exactly the strings the describers build, so tests can write expected lines
 * with them. reset_lines spells out each family's reset sequence, and operator+ joins expected
 * pieces.
 */
#include "radio_journal.h"

#include <functional>
#include <map>
#include <sstream>

#include "co_hci/co_opcodes.h"

namespace radio_test {

namespace {

// Byte i goes into bits 8*i and up, and any byte past the end of p is skipped, so a short payload
// gives a zero-filled value instead of a read past the end. Example: for p = {0x34, 0x12}, le(p,
// 0, 2) is 0x1234 and le(p, 1, 4) is 0x12.
uint32_t le(const Bytes& p, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width && at + i < p.size(); ++i) value |= uint32_t{p[at + i]} << (8 * i);
  return value;
}

// The range [from, to) is clipped to p's size, and an empty range gives "". Example: bytes {0, 1}
// give "0x0 0x1".
std::string bytes_hex(const Bytes& p, size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i < to && i < p.size(); ++i) text += (text.empty() ? "" : " ") + hex(p[i]);
  return text;
}

// Each name takes the next byte in order, starting at byte 0. Once the payload runs out, the value
// prints as -1. Example: p = {7, 37, 2, 2} with ch, len, type, phy gives " ch=7 len=37 type=2
// phy=2".
std::string fields(const Bytes& p, std::initializer_list<const char*> names) {
  std::string text;
  size_t i = 0;
  for (const char* name : names) text += std::string(" ") + name + "=" + std::to_string(i < p.size() ? p[i++] : -1);
  return text;
}

using Describe = std::function<std::string(const Bytes&)>;

const std::map<uint16_t, Describe>& describers() {
  using namespace OPCodes;
  static const std::map<uint16_t, Describe> table{
      {HCI_RESET, [](const Bytes&) { return std::string("reset"); }},
      {HCI_LE_TEST_END_CMD_OPCODE, [](const Bytes&) { return std::string("test_end"); }},
      {LHCI_OPCODE_VS_GET_TEST_TX_PKT_NUM, [](const Bytes&) { return std::string("tx_nop"); }},
      {HCI_LE_ENH_TX_TEST_CMD_OPCODE, [](const Bytes& p) { return "tx_test" + fields(p, {"ch", "len", "type", "phy"}); }},
      {HCI_LE_ENH_RX_TEST_CMD_OPCODE, [](const Bytes& p) { return "rx_test" + fields(p, {"ch", "phy"}); }},
      {HCI_LE_TX_TEST_V4_CMD_OPCODE,
       [](const Bytes& p) {
         // Byte 6 holds the number of antenna IDs, which start at byte 7, and the power is the
         // last byte. Example: sp_len 2 with IDs 0 and 1 gives "ant=[0x0 0x1]".
         const size_t sp_len = p.size() > 6 ? p[6] : 0;
         return "tx_test_v4" + fields(p, {"ch", "len", "type", "phy", "cte_len", "cte_type", "sp_len"}) +
                " ant=[" + bytes_hex(p, 7, 7 + sp_len) + "] pwr=" + (p.empty() ? "?" : hex(p.back()));
       }},
      {HCI_LE_RX_TEST_V3_CMD_OPCODE,
       [](const Bytes& p) {
         return "rx_test_v3" + fields(p, {"ch", "phy", "mod", "cte_len", "cte_type", "slot", "sp_len"}) + " ant=[" +
                bytes_hex(p, 7, p.size()) + "]";
       }},
      {HCI_DBG_WR_MEM_CMD_OPCODE, [](const Bytes& p) { return mem_write(le(p, 0, 4), le(p, 6, 4)); }},
      {HCI_DBG_RD_MEM_CMD_OPCODE, [](const Bytes& p) { return "read mem[" + hex(le(p, 0, 4)) + "]"; }},
      {HCI_DBG_BLE_REG_WR_CMD_OPCODE,
       [](const Bytes& p) { return p.size() == 6 ? ble_write(le(p, 0, 2), le(p, 2, 4)) : reg_write(le(p, 0, 4), le(p, 4, 4)); }},
      {HCI_DBG_BLE_REG_RD_CMD_OPCODE,
       [](const Bytes& p) { return p.size() == 2 ? "read ble[" + hex(le(p, 0, 2)) + "]" : "read reg[" + hex(le(p, 0, 4)) + "]"; }},
      {MEMORY_READ_OPCODE, [](const Bytes& p) { return "read vendor[" + hex(le(p, 0, 4)) + "]"; }},
      {TX_CW_MODE_CTRL_OPCODE, [](const Bytes& p) { return "cw" + fields(p, {"ch"}); }},
      {XTAL_CAP_SET_OPCODE, [](const Bytes& p) { return "xtal_cap" + fields(p, {"value"}); }},
      {HCI_XTAL_32K_PIN_OUT_OPCODE, [](const Bytes& p) { return "32k_pin" + fields(p, {"pin"}); }},
      {HCI_WR_PMU_RADIO_REG_CMD_OPCODE,
       [](const Bytes& p) {
         return "pmu[" + std::to_string(le(p, 0, 4)) + "," + std::to_string(le(p, 4, 4)) + "," +
                std::to_string(le(p, 12, 1)) + "]=" + hex(le(p, 8, 4));
       }},
      {HCI_RD_PMU_RADIO_REG_CMD_OPCODE,
       [](const Bytes& p) {
         return "read pmu[" + std::to_string(le(p, 0, 4)) + "," + std::to_string(le(p, 4, 4)) + "," +
                std::to_string(le(p, 8, 1)) + "]";
       }},
      // Channel-sounding test: power, antenna switch time, antenna configuration, channel, tone extension.
      {HCI_LE_CS_TEST_OPCODE,
       [](const Bytes& p) {
         // The fields are read at fixed offsets: channel at 31, power at 14 (printed in hex),
         // switch time at 19, antenna configuration at 20 and tone extension at 32.
         return "cs_test ch=" + std::to_string(le(p, 31, 1)) + " pwr=" + hex(le(p, 14, 1)) +
                " t_sw=" + std::to_string(le(p, 19, 1)) + " ant_cfg=" + std::to_string(le(p, 20, 1)) +
                " tone_ext=" + std::to_string(le(p, 32, 1));
       }},
      {HCI_LE_CS_TEST_END_OPCODE, [](const Bytes&) { return std::string("cs_end"); }},
  };
  return table;
}

}  // namespace

// Digits are uppercase, with no padding and no sign handling: hex(10) is "0xA" and hex(0) is
// "0x0".
std::string hex(uint64_t value) {
  std::ostringstream text;
  text << "0x" << std::uppercase << std::hex << value;
  return text.str();
}

// Example: mem_write(0x50003010, 1) gives "mem[0x50003010]=0x1", the same text the
// debug-memory-write describer prints for that command.
std::string mem_write(uint32_t addr, uint64_t value) { return "mem[" + hex(addr) + "]=" + hex(value); }
std::string reg_write(uint32_t addr, uint64_t value) { return "reg[" + hex(addr) + "]=" + hex(value); }
std::string ble_write(uint32_t offset, uint64_t value) { return "ble[" + hex(offset) + "]=" + hex(value); }

// An opcode the table lacks still gets a line, so an unexpected command shows up in a failed
// comparison instead of being dropped.
std::string describe(const chipsim::JournalEntry& entry) {
  const auto& table = describers();
  const auto it = table.find(entry.opcode);
  return it == table.end() ? "opcode " + hex(entry.opcode) : it->second(entry.params);
}

std::vector<std::string> describe(const std::vector<chipsim::JournalEntry>& entries) {
  std::vector<std::string> lines;
  for (const auto& entry : entries) lines.push_back(describe(entry));
  return lines;
}

// Families for which is_tibro_family holds get two 32-bit register writes of zero. The others get
// the framed sequence: rif_enable 1, mode register 0, rif_enable 0, then RFTESTCNTL 0.
std::vector<std::string> reset_lines(ChipFamily family) {
  // Written out rather than looked up, so the engine's register table is checked too.
  struct FamilyRegs {
    ChipFamily family;
    uint32_t rif_enable, mode_cntl;
  };
  static const FamilyRegs REGS[] = {
      {ChipFamily::VALLEN, 0x50003010, 0x500040AC},   {ChipFamily::MORVA, 0x40153010, 0x401540CC},
      {ChipFamily::MORVA_20, 0x40153010, 0x401540E4}, {ChipFamily::TIBRO_1X, 0x40153010, 0x401540F4},
      {ChipFamily::LUNDRA, 0x40153010, 0x401540F4},
  };
  for (const auto& r : REGS) {
    if (r.family != family) continue;
    if (is_tibro_family(family)) return {"reset", reg_write(r.mode_cntl, 0), reg_write(LC_RFT_CTRL0, 0)};
    return {"reset", mem_write(r.rif_enable, 1), mem_write(r.mode_cntl, 0), mem_write(r.rif_enable, 0),
            ble_write(RFTESTCNTL, 0)};
  }
  // A family with no entry in REGS, such as UNKNOWN, expects only the reset itself.
  return {"reset"};
}

// a is taken by value, so the caller's left piece is not changed.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace radio_test
