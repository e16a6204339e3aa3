#pragma once
// The nine results of a chip test cycle, in the order of the result file's rows.
#include <array>
#include <string>

namespace chip_test {

inline constexpr const char* STR_RES_NA = "Result N/A";

enum class ResultKey { TS_SERIAL, SRAM, RRAM, FLASH, GPIO, MCU, TX_ACTIVE, RX_ACTIVE, RETENTION };
inline constexpr int RESULT_COUNT = 9;

struct ChipTestResults {
  std::array<std::string, RESULT_COUNT> texts;  // empty until a row is built or a Stop resets them
  // Why a result is not the device's own answer (a tag read the chip refused, a TX or RX test
  // that never started); empty when the device gave it. Not written to the result file.
  std::array<std::string, RESULT_COUNT> reasons;

  std::string& operator[](ResultKey key) { return texts[static_cast<int>(key)]; }
  const std::string& operator[](ResultKey key) const { return texts[static_cast<int>(key)]; }
};

// The key each result has in the result file.
const char* result_log_key(ResultKey key);

}  // namespace chip_test
