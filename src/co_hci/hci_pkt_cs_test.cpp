/*
 * Builds the LE CS Test parameter list for a mode-2 test on a single channel, plus the commands
 * that start and end it. HciCsHopTx and HciCsTestMode2 both go through cs_mode2_test_params, which
 * holds every constant; they differ only in the three Mode2Settings values. HciCsTestMode2 checks
 * those values against fixed lists in its constructor, so a constructed object starts with allowed
 * settings. HciCsHopTx sends zeros, and each zero is in its list. ch and txpwr are not checked
 * here.
 */
#include <algorithm>
#include <span>
#include <string>

#include "co_hci/hci_errors.h"
#include "co_hci/hci_pkt.h"

using hci_fields::Field;

namespace {

// The settings a mode-2 test may vary; HciCsHopTx sends them all as 0.
struct Mode2Settings {
  int64_t t_sw_time = 0;
  int64_t tone_antenna_config_selection = 0;
  int64_t tone_extension = 0;
};

// LE CS Test, mode 2 (tones) as reflector on one channel, every other parameter fixed.
std::vector<Field> cs_mode2_test_params(int64_t ch, int64_t txpwr, const Mode2Settings& s) {
  // Each entry is a name, a byte width and a value. Override_Parameters_Length 11 counts the bytes
  // of the entries after it: Channel_Length 1 + ch 1 + tone_extension 1 + two 4-byte access
  // addresses = 11. Channel_Length 1 matches the single ch entry. Adding or removing an entry
  // after Override_Parameters_Length therefore means changing both counts.
  return {{"Main_Mode_Type", 1, 0x02},
          {"Sub_Mode_Type", 1, 0xFF},
          {"Main_Mode_Repetition", 1, 0x00},
          {"Mode_0_Steps", 1, 0x01},
          {"Role", 1, 0x01},
          {"RTT_Type", 1, 0x00},
          {"CS_Sync_PHY", 1, 0x01},
          {"CS_SYNC_Antenna_Selection", 1, 0x01},
          {"Subevent_Len", 3, 3999999},
          {"Subevent_Interval", 2, 8000},
          {"Max_Num_Subevents", 1, 0x01},
          {"txpwr", 1, txpwr},
          {"T_IP1_Time", 1, 0x28},
          {"T_IP2_Time", 1, 0x28},
          {"T_FCS_Time", 1, 0x50},
          {"T_PM_Time", 1, 0x28},
          {"t_sw_time", 1, s.t_sw_time},
          {"tone_antenna_config_selection", 1, s.tone_antenna_config_selection},
          {"reserved", 1, 0x00},
          {"SNR_Control_Initiator", 1, 0xFF},
          {"SNR_Control_Reflector", 1, 0xFF},
          {"DRBG_Nonce", 2, 0x0000},
          {"Channel_Map_Repetition", 1, 100},
          {"Override_Config", 2, 0x0029},
          {"Override_Parameters_Length", 1, 11},
          {"Channel_Length", 1, 0x01},
          {"ch", 1, ch},
          {"tone_extension", 1, s.tone_extension},
          {"CS_SYNC_AA_Initiator", 4, 0x36B25785},
          {"CS_SYNC_AA_Reflector", 4, 0xA1E16E78}};
}

constexpr int64_t T_SW_TIMES[] = {0x00, 0x01, 0x02, 0x04, 0x0A};
constexpr int64_t TONE_ANTENNA_CONFIGS[] = {0x00, 0x01, 0x02, 0x03};
constexpr int64_t TONE_EXTENSIONS[] = {0x00, 0x03};

void check_setting(const char* name, int64_t value, std::span<const int64_t> allowed,
                   const char* allowed_text) {
  // On a miss, throws HciInvalidArgument naming the setting, the allowed text and the value in
  // decimal; e.g. t_sw_time 3 is not in T_SW_TIMES and gives "t_sw_time must be one of {0x00
  // (0us), ...}, got 3".
  if (std::ranges::find(allowed, value) != allowed.end()) return;
  throw HciInvalidArgument(std::string(name) + " must be one of {" + allowed_text + "}, got " +
                           std::to_string(value));
}

}  // namespace

HciCsHopTx::HciCsHopTx(int64_t ch, int64_t txpwr)
    : CsTestCommand(OPCodes::HCI_LE_CS_TEST_OPCODE), ch(ch), txpwr(txpwr) {}

std::vector<Field> HciCsHopTx::params() const { return cs_mode2_test_params(ch, txpwr, {}); }

HciCsTestMode2::HciCsTestMode2(int64_t ch, int64_t txpwr, int64_t t_sw_time,
                               int64_t tone_antenna_config_selection, int64_t tone_extension)
    : CsTestCommand(OPCodes::HCI_LE_CS_TEST_OPCODE),
      ch(ch),
      txpwr(txpwr),
      t_sw_time(t_sw_time),
      tone_antenna_config_selection(tone_antenna_config_selection),
      tone_extension(tone_extension) {
  // The checks run in this order and the first failure throws out of the constructor, so a later
  // bad setting is reported only once the earlier ones pass.
  check_setting("t_sw_time", t_sw_time, T_SW_TIMES,
                "0x00 (0us), 0x01 (1us), 0x02 (2us), 0x04 (4us), 0x0A (10us)");
  check_setting("tone_antenna_config_selection", tone_antenna_config_selection,
                TONE_ANTENNA_CONFIGS, "0x00, 0x01, 0x02, 0x03");
  check_setting("tone_extension", tone_extension, TONE_EXTENSIONS,
                "0x00 (without), 0x03 (both initiator and reflector)");
}

std::vector<Field> HciCsTestMode2::params() const {
  // The braced list fills Mode2Settings in its member order, so reordering that struct's fields
  // would silently swap these values.
  return cs_mode2_test_params(ch, txpwr,
                              {t_sw_time, tone_antenna_config_selection, tone_extension});
}

HciCsStopHopTx::HciCsStopHopTx() : CsTestCommand(OPCodes::HCI_LE_CS_TEST_END_OPCODE) {}
