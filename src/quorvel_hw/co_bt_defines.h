#pragma once
// Chip families, LE test-command generations and Bluetooth HCI version numbers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The value is also the row of the register table, the position in the window's platform list
// and the number stored in the settings file: never renumber.
enum class ChipFamily : int {
  VALLEN = 0,
  MORVA = 1,
  MORVA_20 = 2,
  TIBRO_1X = 3,
  LUNDRA = 4,
  UNKNOWN = 255,
};

enum class HciTestCmdVer : int { V1 = 1, V2 = 2, V3 = 3, V4 = 4 };

namespace BTVersion {
inline constexpr int BT50 = 9;
inline constexpr int BT51 = 10;
inline constexpr int BT52 = 11;
}  // namespace BTVersion

struct ChipFamilyInfo {
  ChipFamily family;
  const char* name;   // enumeration name, e.g. "TIBRO_1X"
  const char* label;  // platform list label, e.g. "QV-D"
};

// The five known families in platform-list order.
const std::vector<ChipFamilyInfo>& chip_families();
std::string chip_family_name(ChipFamily family);
// Accepts a platform label ("QV-D") or a family name ("TIBRO_1X"), case-insensitively.
std::optional<ChipFamily> chip_family_from_text(std::string_view text);
// "QV-A / VALLEN, QV-C (v1 deprecated) / MORVA, ..." for messages that list the choices.
std::string chip_family_choices();
bool is_tibro_family(ChipFamily family);  // TIBRO_1X and LUNDRA share the 32-bit register path
bool is_morva_family(ChipFamily family);
// Bits of the 16 MHz crystal's capacitance trim: 8, or 5 on VALLEN and an unknown family.
int xtal_cap_trim_bits(ChipFamily family);
