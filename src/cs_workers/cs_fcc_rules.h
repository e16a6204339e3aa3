// The tables and input rules of the "CS FCC Test" tab, apart from its widgets.
#pragma once
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cs_workers {

// The --rate codes the tab sends.
inline constexpr const char* PHY_1M = "0";
inline constexpr const char* PHY_2M = "1";
inline constexpr const char* PHY_CODED_S8 = "2";
inline constexpr const char* PHY_CODED_S2 = "3";
inline constexpr const char* PHY_SINGLE_TONE = "4";

// One entry of the PHY list: what it sends as --rate and whether the test runs continuously.
struct CsFccPhy {
  const char* entry;
  const char* phy_code;
  bool continuous;  // the entry's text says "Continuous"
};
extern const std::array<CsFccPhy, 6> CS_FCC_PHYS;
inline constexpr int CS_FCC_TEST_MODE2_POSITION = 2;  // "ASK with Duty"
// The tone PHY without "Continuous": TxTest starts the mode 2 retrigger instead of a TX test.
bool is_test_mode2(const std::string& phy_code, bool continuous);

// A list entry and the byte it sends.
struct CodedEntry {
  const char* entry;
  int code;
};
extern const std::vector<CodedEntry> mode2_power_level_map;
extern const std::vector<CodedEntry> mode2_t_sw_time_map;
extern const std::vector<CodedEntry> mode2_tone_antenna_config_map;
extern const std::vector<CodedEntry> mode2_tone_extension_map;
inline constexpr int OVERRIDE_DEFAULT_POSITION = 6;  // "0dBm"
QStringList entries_of(const std::vector<CodedEntry>& map);

// The TX power list of every family: "0(0dBm)" to "10(10dBm)", each worth the number before "(".
struct CsFccTxPower {
  QString entry;
  int value;
};
std::vector<CsFccTxPower> cs_fcc_txpower_options();

// The channel a slider position stands for: 0 and 1 become 2, 23 to 25 become 26.
int cs_fcc_channel_for_slider(int position);
bool is_cs_fcc_channel(int64_t channel);

// "0x" and two upper-case hexadecimal digits.
QString override_code_text(int code);
// The override list position that an entry text names: a code of the map in hexadecimal after
// "0x", or a position 0 to 11 in decimal. Nothing for any other text.
std::optional<int> override_position_from_text(const std::string& text);
// The code the CS commands take without an override, 0x7F, written in hexadecimal after "0x".
bool names_default_override(const std::string& text);

// Seconds typed into the interval entries: a real number 0.01 to 5.0, else nothing.
std::optional<double> cs_fcc_seconds_from_text(const std::string& text);
inline constexpr double CS_FCC_MIN_SECONDS = 0.01, CS_FCC_MAX_SECONDS = 5.0;
QString seconds_entry_text(double seconds);  // two decimals: "0.50"

}  // namespace cs_workers
