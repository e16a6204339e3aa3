#pragma once
// The production chip test's suite file: platform, board, the test cases in their order and the
// parameters of the cases the chip test knows.
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace chip_test {

// The names a suite file uses for the cases the chip test knows, and for its memory areas.
inline constexpr const char* CASE_MEMORY_TEST = "Memory Test";
inline constexpr const char* CASE_IO_TEST = "IO Test";
inline constexpr const char* CASE_MCU_TEST = "MCU Test";
inline constexpr const char* CASE_POWER_TEST = "Power/RF Test";
inline constexpr const char* CASE_GET_ATE_TAG = "Get ATE Tag";
inline constexpr const char* AREA_SRAM = "sram";
inline constexpr const char* AREA_RRAM = "rram";
inline constexpr const char* AREA_FLASH = "flash";

bool is_known_case(const std::string& name);

// A suite file that cannot be used: its message names the file and the problem.
class SuiteFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TestCase {
  std::string name;
  std::string description;
};

class TestSuiteParser {
 public:
  // Reads and parses the file; the platform and board names go to `out` as they are read,
  // each on a line of its own and flushed. Throws SuiteFileError, also for a file that cannot
  // be read.
  explicit TestSuiteParser(const std::string& xml_file, std::ostream* out = nullptr);
  // The same from text in memory; `source` names it in error messages.
  static TestSuiteParser from_text(const std::string& xml_text, const std::string& source,
                                   std::ostream* out = nullptr);

  const std::string& platform() const { return platform_; }
  const std::string& board() const { return board_; }
  // In the file's order; a name seen twice keeps its first place and the later record.
  const std::vector<TestCase>& get_test_cases() const { return test_cases_; }
  const std::vector<int64_t>& get_pin_list() const { return pin_list_; }
  const std::vector<std::string>& get_enable_mt_cases() const { return enable_mt_cases_; }
  int64_t get_mcu_clock_mhz() const { return mcu_clock_mhz_; }
  int64_t get_mcu_iterations() const { return mcu_iterations_; }
  int64_t get_mcu_score_lower() const { return mcu_score_lower_; }
  int64_t get_mcu_score_upper() const { return mcu_score_upper_; }
  bool get_reset_after_gpio() const { return reset_after_gpio_; }
  int64_t get_delay_after_reset() const { return delay_after_reset_; }
  int64_t get_tx_channel() const { return tx_channel_; }
  int64_t get_tx_pwr_idx() const { return tx_pwr_idx_; }
  bool get_tx_infinite() const { return tx_infinite_; }
  int64_t get_rx_channel() const { return rx_channel_; }

  bool has_case(const std::string& name) const;

 private:
  TestSuiteParser() = default;
  void parse(const std::string& xml_text, std::ostream* out);

  std::string source_;
  std::string platform_;
  std::string board_;
  std::vector<TestCase> test_cases_;
  std::vector<int64_t> pin_list_;
  std::vector<std::string> enable_mt_cases_;
  int64_t mcu_clock_mhz_ = 16;
  int64_t mcu_iterations_ = 0;
  int64_t mcu_score_lower_ = 2880;
  int64_t mcu_score_upper_ = 3520;
  bool reset_after_gpio_ = false;
  int64_t delay_after_reset_ = 3;
  int64_t tx_channel_ = 19;
  int64_t tx_pwr_idx_ = 10;
  bool tx_infinite_ = true;
  int64_t rx_channel_ = 19;
};

// What a loaded suite holds that the chip test will not use as the user probably meant: an odd
// pin count, channels outside 0 to 39, values too wide for their field, areas and case names it
// does not know. One readable line each; the values are still used as written.
std::vector<std::string> suite_warnings(const TestSuiteParser& suite);

}  // namespace chip_test
