// Packing: every command's bytes, the values that cannot be packed, and the settings the
// channel-sounding mode-2 command refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "co_hci/hci_errors.h"
#include "co_hci/hci_pkt.h"
#include "hci_test_helpers.h"

namespace {

using hci_test::CommandFactory;
using hci_test::hex;
using hci_test::make;
using Pins = std::vector<int64_t>;

// The first 18 bytes of an LE CS Test packet for channel 20: indicator 01, opcode 0x2095 sent as
// 95 20, and 0x29, which is 41 parameter bytes. The parameters the rows change come after it.
const std::string CS_TEST_CH20_PREFIX = "01 95 20 29 02 FF 00 01 01 00 01 01 FF 08 3D 40 1F 01";
// The last 8 bytes, shared by every CS test row.
const std::string CS_TEST_AA = "85 57 B2 36 78 6E E1 A1";

struct PackRow {
  const char* name;
  CommandFactory make;
  std::string bytes;
};

// A packet is 01, the opcode low byte first, the parameter length, then the parameters; reset is
// "01 03 0C 00". A power byte keeps the low 8 bits of two's complement: -8 is F8, -20 is EC, 0x1FE
// is FE and -129 is 7F. The GPIO command sends a pair count and then every pin, so three pins give
// count 1 and length 4. Multi-byte values are little-endian: the MCU score's 256 iterations pack
// as 00 01, ahead of the clock's 40.
const PackRow PACK_ROWS[] = {
    {"reset", make<HciReset>(), "01 03 0C 00"},
    {"read version", make<HciReadVersion>(), "01 01 10 00"},
    {"LE test end", make<HciLeTestEnd>(), "01 1F 20 00"},
    {"rx test", make<HciRxTest>(5, 2), "01 33 20 03 05 02 00"},
    {"tx test", make<HciTxTest>(0, 255, 0, 1), "01 34 20 04 00 FF 00 01"},
    {"tx v4 with CTE, -8 dBm", make<HciTxTestV4>(10, 37, 3, 2, -8, 20, 1, 2, "0001"),
     "01 7B 20 0A 0A 25 03 02 14 01 02 00 01 F8"},
    {"tx v4 blanks between pairs", make<HciTxTestV4>(10, 37, 3, 2, -8, 20, 1, 2, " 00 01 "),
     "01 7B 20 0A 0A 25 03 02 14 01 02 00 01 F8"},
    {"tx v4 no CTE, -20 dBm", make<HciTxTestV4>(19, 37, 0, 1, -20),
     "01 7B 20 08 13 25 00 01 00 00 00 EC"},
    {"tx v4 +10 dBm", make<HciTxTestV4>(0, 0, 0, 1, 10), "01 7B 20 08 00 00 00 01 00 00 00 0A"},
    {"tx v4 power already a byte", make<HciTxTestV4>(0, 0, 0, 1, 0xEC),
     "01 7B 20 08 00 00 00 01 00 00 00 EC"},
    {"tx v4 power beyond a byte keeps low 8 bits", make<HciTxTestV4>(0, 0, 0, 1, 0x1FE),
     "01 7B 20 08 00 00 00 01 00 00 00 FE"},
    {"tx v4 power below -128 keeps low 8 bits", make<HciTxTestV4>(0, 0, 0, 1, -129),
     "01 7B 20 08 00 00 00 01 00 00 00 7F"},
    {"rx v3 four antenna IDs", make<HciRxTestV3>(3, 1, 20, 0, 1, 4, "00 01 0a FF"),
     "01 4F 20 0B 03 01 00 14 00 01 04 00 01 0A FF"},
    {"rx v3 no CTE", make<HciRxTestV3>(3, 1, 0, 0, 0, 0, ""), "01 4F 20 07 03 01 00 00 00 00 00"},
    {"read memory", make<HciReadMemory>(0x4015803C), "01 04 F8 04 3C 80 15 40"},
    {"read dbg memory", make<HciReadDbgMemory>(0x401561CC), "01 01 FC 06 CC 61 15 40 20 04"},
    {"write dbg memory", make<HciWriteDbgMemory>(0x40153010, 1),
     "01 02 FC 0A 10 30 15 40 20 04 01 00 00 00"},
    {"reg read offset", make<HciDbgRegRead>(212), "01 30 FC 02 D4 00"},
    {"reg read offset 0xFFFF", make<HciDbgRegRead>(0xFFFF), "01 30 FC 02 FF FF"},
    {"reg read tibro", make<HciDbgRegRead>(0x401540F4, true), "01 30 FC 04 F4 40 15 40"},
    {"reg write offset", make<HciDbgRegWrite>(0xD0, 0x12345678), "01 31 FC 06 D0 00 78 56 34 12"},
    {"reg write tibro", make<HciDbgRegWrite>(0x401540F4, 0xFFFFFFFF, true),
     "01 31 FC 08 F4 40 15 40 FF FF FF FF"},
    {"read PMU reg", make<HciReadPmuReg>(9, 12, true), "01 32 FC 09 09 00 00 00 0C 00 00 00 01"},
    {"write radio reg", make<HciWritePmuReg>(9, 12, 0xABCD, false),
     "01 33 FC 0D 09 00 00 00 0C 00 00 00 CD AB 00 00 00"},
    {"xtal cap", make<HciSetXtalCapValue>(16), "01 03 F8 01 10"},
    {"CW mode", make<HciTxCwModeControl>(39), "01 02 F8 01 27"},
    {"power save", make<HciSetPowerSaveMode>(3), "01 0F F8 01 03"},
    {"DTM interval", make<HciSetDtmPktInterval>(5), "01 74 FC 01 05"},
    {"CS unsync mode", make<HciSetCsTestUnsyncMode>(1), "01 75 FC 01 01"},
    {"32k pin out", make<HciXtal32kPinOut>(255), "01 34 FC 01 FF"},
    {"GPIO two pairs", make<HciStartGpioTest>(Pins{2, 3, 8, 9}), "01 0E F8 05 02 02 03 08 09"},
    {"GPIO odd pin sent, not counted", make<HciStartGpioTest>(Pins{4, 5, 6}),
     "01 0E F8 04 01 04 05 06"},
    {"GPIO no pins", make<HciStartGpioTest>(Pins{}), "01 0E F8 01 00"},
    {"MCU score: iterations first", make<HciGetMcuScore>(64, 256), "01 10 F8 03 00 01 40"},
    {"ATE tag", make<HciGetAteTag>(), "01 15 F8 00"},
    {"TX packet count", make<HciGetTxNopTibro>(), "01 73 FC 00"},
    {"CS hop tx defaults", make<HciCsHopTx>(20),
     CS_TEST_CH20_PREFIX + " 7F 28 28 50 28 00 00 00 FF FF 00 00 64 29 00 0B 01 14 00 " +
         CS_TEST_AA},
    {"CS mode 2 with zero settings equals hop tx", make<HciCsTestMode2>(20),
     CS_TEST_CH20_PREFIX + " 7F 28 28 50 28 00 00 00 FF FF 00 00 64 29 00 0B 01 14 00 " +
         CS_TEST_AA},
    {"CS hop tx -20 dBm", make<HciCsHopTx>(20, 0xEC),
     CS_TEST_CH20_PREFIX + " EC 28 28 50 28 00 00 00 FF FF 00 00 64 29 00 0B 01 14 00 " +
         CS_TEST_AA},
    {"CS mode 2 settings at bytes 23, 24, 36", make<HciCsTestMode2>(20, 0xEC, 4, 2, 3),
     CS_TEST_CH20_PREFIX + " EC 28 28 50 28 04 02 00 FF FF 00 00 64 29 00 0B 01 14 03 " +
         CS_TEST_AA},
    {"CS stop", make<HciCsStopHopTx>(), "01 96 20 00"},
};

// Each row makes a fresh command. Packing it twice must give the same bytes, so a retry sends the
// same packet.
TEST(HciPack, EveryCommandPacksItsBytesAndRepeatsThem) {
  for (const PackRow& row : PACK_ROWS) {
    SCOPED_TRACE(row.name);
    const auto cmd = row.make();
    const Bytes first = cmd->pack_cmd();
    // Comparing as text makes a failure print both packets in the tables' form.
    EXPECT_EQ(hci_test::hex_text(first), hci_test::hex_text(hex(row.bytes)));
    EXPECT_EQ(cmd->pack_cmd(), first);
  }
}

// Each row pins only a part of the message, enough to name the field and its value.
struct RefusedRow {
  const char* name;
  CommandFactory make;
  std::string message_part;
};

// The limits are 16-bit register offsets, 32-bit addresses and values, one-byte fields, 16-bit
// iterations and a length byte of at most 255. 255 pins plus the pair count make 256, which
// exceeds it. Antenna IDs must be whole hex pairs. The CS power must already be its byte, 0xEC
// rather than -20.
const RefusedRow REFUSED_ROWS[] = {
    {"16-bit register offset above 0xFFFF", make<HciDbgRegRead>(0x10000), "reg_addr 65536"},
    {"16-bit register write above 0xFFFF", make<HciDbgRegWrite>(0x10000, 0), "reg_addr 65536"},
    {"negative address", make<HciReadMemory>(-1), "addr -1"},
    {"address above 32 bits", make<HciReadDbgMemory>(0x100000000), "addr 4294967296"},
    {"register value above 32 bits", make<HciWritePmuReg>(0, 0, 0x100000000, true), "reg_data"},
    {"capacitance above a byte", make<HciSetXtalCapValue>(256), "data 256"},
    {"negative channel", make<HciTxTest>(-1, 37, 0, 1), "channel -1"},
    {"clock above a byte", make<HciGetMcuScore>(256, 10), "clock_mhz 256"},
    {"iterations above 16 bits", make<HciGetMcuScore>(64, 65536), "iterations 65536"},
    {"pin above a byte", make<HciStartGpioTest>(Pins{1, 256}), "gpio pin 256"},
    {"more pins than the length byte holds", make<HciStartGpioTest>(Pins(255, 1)),
     "parameter length 256"},
    {"antenna IDs odd digit count", make<HciTxTestV4>(0, 0, 0, 1, 0, 20, 0, 2, "000"), "odd"},
    {"antenna IDs non-hex", make<HciRxTestV3>(0, 1, 20, 0, 1, 2, "00g1"), "'g'"},
    {"antenna IDs blank inside a pair", make<HciRxTestV3>(0, 1, 20, 0, 1, 2, "0 001"), "' '"},
    {"antenna IDs missing", make<HciTxTestV4>(0, 0, 0, 1, 0, 20, 0, 2, ""), "no antenna IDs"},
    {"CS channel above a byte", make<HciCsHopTx>(256), "ch 256"},
    {"CS power not converted to its byte", make<HciCsTestMode2>(20, -20), "txpwr -20"},
};

// Another exception type is not caught here, so gtest reports it as a failure. A pack that returns
// falls through to ADD_FAILURE.
TEST(HciPack, ValueThatDoesNotFitIsRefusedNamingTheField) {
  for (const RefusedRow& row : REFUSED_ROWS) {
    SCOPED_TRACE(row.name);
    const auto cmd = row.make();
    try {
      cmd->pack_cmd();
      ADD_FAILURE() << "packed without complaint";
    } catch (const HciInvalidArgument& e) {
      EXPECT_NE(std::string(e.what()).find(row.message_part), std::string::npos) << e.what();
    }
  }
}

// The settings are checked in the constructor in this order: switching time, antenna
// configuration, tone extension. The first row's 9s are invalid too, yet only the switching time
// is reported. Valid values are switching time 0, 1, 2, 4 or 0x0A, antenna 0 to 3, and tone
// extension 0 or 3.
TEST(HciCsTestMode2, RefusesTheFirstBadSettingWithItsMessage) {
  struct Row {
    int64_t t_sw_time, antenna_config, tone_extension;
    std::string message;
  };
  const Row rows[] = {
      {3, 9, 9,
       "t_sw_time must be one of {0x00 (0us), 0x01 (1us), 0x02 (2us), 0x04 (4us), 0x0A (10us)}, "
       "got 3"},
      {0x0A, 4, 9, "tone_antenna_config_selection must be one of {0x00, 0x01, 0x02, 0x03}, got 4"},
      {0, -1, 0, "tone_antenna_config_selection must be one of {0x00, 0x01, 0x02, 0x03}, got -1"},
      {1, 3, 1,
       "tone_extension must be one of {0x00 (without), 0x03 (both initiator and reflector)}, got "
       "1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    try {
      // 127 is 0x7F, the default power byte seen in the packed rows.
      HciCsTestMode2(20, 127, row.t_sw_time, row.antenna_config, row.tone_extension);
      ADD_FAILURE() << "built without complaint";
    } catch (const HciInvalidArgument& e) {
      EXPECT_EQ(e.what(), row.message);
    }
  }
}

}  // namespace
