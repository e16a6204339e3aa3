/*
 * Holds the rules and option lists behind the CS FCC test settings: the channels and PHYs offered,
 * the mode-2 code tables, and conversions between entry text and values. Channels run from 2 to 76
 * with 23 to 25 left out, and both the slider mapping and is_cs_fcc_channel follow that rule.
 * Override text is read either as a position in mode2_power_level_map or, with a 0x prefix, as one
 * of its codes.
 */
#include "cs_workers/cs_fcc_rules.h"

#include <cmath>

#include "cs_workers/cs_live_settings.h"
#include "ui_res/number_text.h"

namespace cs_workers {

namespace {

constexpr int FIRST_CHANNEL = 2, LAST_CHANNEL = 76;
constexpr int ADVERTISING_LOW = 23, ADVERTISING_HIGH = 25;
constexpr int TX_POWER_LEVELS[] = {0, 2, 4, 6, 8, 10};

// Strips only blanks and tabs; all-blank text gives an empty string.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool has_hex_prefix(const std::string& value) {
  return value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
}

}  // namespace

const std::array<CsFccPhy, 6> CS_FCC_PHYS{{
    {"LE 1M GFSK with Duty", PHY_1M, false},
    {"LE 2M GFSK with Duty", PHY_2M, false},
    {"ASK with Duty", PHY_SINGLE_TONE, false},
    {"LE 1M GFSK with Continuous", PHY_1M, true},
    {"LE 2M GFSK with Continuous", PHY_2M, true},
    {"ASK with Continuous", PHY_SINGLE_TONE, true},
}};

// True only for the "ASK with Duty" row of CS_FCC_PHYS.
bool is_test_mode2(const std::string& phy_code, bool continuous) { return phy_code == PHY_SINGLE_TONE && !continuous; }

const std::vector<CodedEntry> mode2_power_level_map{
    {"-20dBm", 0xEC}, {"-10dBm", 0xF6}, {"-8dBm", 0xF8}, {"-6dBm", 0xFA}, {"-4dBm", 0xFC}, {"-2dBm", 0xFE},
    {"0dBm", 0x00},   {"2dBm", 0x02},   {"4dBm", 0x04},  {"6dBm", 0x06},  {"8dBm", 0x08},  {"10dBm", 0x0A}};
const std::vector<CodedEntry> mode2_t_sw_time_map{
    {"0 us", 0x00}, {"1 us", 0x01}, {"2 us", 0x02}, {"4 us", 0x04}, {"10 us", 0x0A}};
const std::vector<CodedEntry> mode2_tone_antenna_config_map{{"0", 0x00}, {"1", 0x01}, {"2", 0x02}, {"3", 0x03}};
const std::vector<CodedEntry> mode2_tone_extension_map{{"Without", 0x00}, {"Both", 0x03}};

// Keeps map order, so entry i of the list belongs to map[i].
QStringList entries_of(const std::vector<CodedEntry>& map) {
  QStringList entries;
  for (const CodedEntry& e : map) entries << e.entry;
  return entries;
}

std::vector<CsFccTxPower> cs_fcc_txpower_options() {
  std::vector<CsFccTxPower> options;
  // Both %1 markers take the same number, e.g. 4 gives "4(4dBm)".
  for (int dbm : TX_POWER_LEVELS) options.push_back({QString("%1(%1dBm)").arg(dbm), dbm});
  return options;
}

int cs_fcc_channel_for_slider(int position) {
  // e.g. 1 gives 2 and 24 gives 26; positions above 76 come back unchanged.
  if (position < FIRST_CHANNEL) return FIRST_CHANNEL;
  if (position >= ADVERTISING_LOW && position <= ADVERTISING_HIGH) return ADVERTISING_HIGH + 1;
  return position;
}

bool is_cs_fcc_channel(int64_t channel) {
  return channel >= FIRST_CHANNEL && channel <= LAST_CHANNEL && (channel < ADVERTISING_LOW || channel > ADVERTISING_HIGH);
}

// Keeps the low byte as two upper-case digits, e.g. -10 gives "0xF6".
QString override_code_text(int code) { return "0x" + QString("%1").arg(code & 0xFF, 2, 16, QChar('0')).toUpper(); }

std::optional<int> override_position_from_text(const std::string& text) {
  const std::string value = trimmed(text);
  const bool hex = has_hex_prefix(value);
  const auto number = hex ? parse_hex_number(value) : parse_whole_number(value);
  if (!number) return std::nullopt;
  const int count = static_cast<int>(mode2_power_level_map.size());
  // Decimal text is taken as a position, e.g. "3" gives 3 ("-6dBm"), while "12" is out of range.
  if (!hex) return *number >= 0 && *number < count ? std::optional<int>(static_cast<int>(*number)) : std::nullopt;
  // Hex text must equal a listed code, e.g. "0xF6" gives position 1.
  for (int position = 0; position < count; ++position)
    if (mode2_power_level_map[position].code == *number) return position;
  return std::nullopt;
}

bool names_default_override(const std::string& text) {
  const std::string value = trimmed(text);
  // Decimal text never names the default; only a 0x value can.
  return has_hex_prefix(value) && parse_hex_number(value) == CS_DEFAULT_TX_POWER;
}

std::optional<double> cs_fcc_seconds_from_text(const std::string& text) {
  // Always with a decimal point, whatever the user's locale says.
  bool ok = false;
  const double seconds = QString::fromStdString(text).trimmed().toDouble(&ok);
  // Rejects text that is not a number, infinities and NaN, then any value outside the inclusive
  // limits.
  if (!ok || !std::isfinite(seconds)) return std::nullopt;
  if (seconds < CS_FCC_MIN_SECONDS || seconds > CS_FCC_MAX_SECONDS) return std::nullopt;
  return seconds;
}

// Always two decimals, e.g. 0.5 gives "0.50", which reads back through cs_fcc_seconds_from_text.
QString seconds_entry_text(double seconds) { return QString::number(seconds, 'f', 2); }

}  // namespace cs_workers
