/*
 * Lookups over the fixed list of chip families: the name text, parsing from a name or a label, the
 * string of choices, and the family groupings that decide the width of the crystal trim.
 */
#include "quorvel_hw/co_bt_defines.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr int WIDE_XTAL_CAP_TRIM_BITS = 8;
constexpr int NARROW_XTAL_CAP_TRIM_BITS = 5;

}  // namespace

const std::vector<ChipFamilyInfo>& chip_families() {
  // The list is built on the first call and kept; its order is the platform-list order.
  static const std::vector<ChipFamilyInfo> families{
      {ChipFamily::VALLEN, "VALLEN", "QV-A"},
      {ChipFamily::MORVA, "MORVA", "QV-C (v1 deprecated)"},
      {ChipFamily::MORVA_20, "MORVA_20", "QV-C"},
      {ChipFamily::TIBRO_1X, "TIBRO_1X", "QV-D"},
      {ChipFamily::LUNDRA, "LUNDRA", "QV-E"},
  };
  return families;
}

std::string chip_family_name(ChipFamily family) {
  for (const auto& info : chip_families())
    if (info.family == family) return info.name;
  // Any family missing from the list, UNKNOWN included, gets this text.
  return "UNKNOWN";
}

// The texts are equal only when their lengths match; each char goes through unsigned char because
// tolower of a negative value is undefined.
static bool same_text(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<ChipFamily> chip_family_from_text(std::string_view text) {
  // The first match in list order wins, and a label must be given whole, e.g. "QV-C (v1
  // deprecated)".
  for (const auto& info : chip_families())
    if (same_text(text, info.name) || same_text(text, info.label)) return info.family;
  return std::nullopt;
}

std::string chip_family_choices() {
  std::string names;
  // The separator goes before every entry except the first.
  for (const auto& info : chip_families())
    names += std::string(names.empty() ? "" : ", ") + info.label + " / " + info.name;
  return names;
}

bool is_tibro_family(ChipFamily family) {
  return family == ChipFamily::TIBRO_1X || family == ChipFamily::LUNDRA;
}

bool is_morva_family(ChipFamily family) {
  return family == ChipFamily::MORVA || family == ChipFamily::MORVA_20;
}

int xtal_cap_trim_bits(ChipFamily family) {
  return is_morva_family(family) || is_tibro_family(family) ? WIDE_XTAL_CAP_TRIM_BITS : NARROW_XTAL_CAP_TRIM_BITS;
}
