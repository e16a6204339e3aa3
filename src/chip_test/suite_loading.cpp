#include "chip_test/suite_loading.h"

#include <filesystem>

#include "utility/dbg_print.h"

namespace chip_test {

namespace {

struct PlatformFamily {
  const char* platform;
  ChipFamily family;
};
constexpr PlatformFamily SUITE_PLATFORMS[] = {
    {"QV-C", ChipFamily::MORVA_20}, {"QV-D", ChipFamily::TIBRO_1X}, {"QV-E", ChipFamily::LUNDRA}};

std::string case_names(const TestSuiteParser& suite) {
  std::string names;
  for (const TestCase& test_case : suite.get_test_cases()) names += (names.empty() ? "" : " | ") + test_case.name;
  return names;
}

}  // namespace

ChipFamily chip_family_for_platform(const std::string& platform) {
  for (const PlatformFamily& entry : SUITE_PLATFORMS)
    if (platform == entry.platform) return entry.family;
  return ChipFamily::VALLEN;
}

std::optional<TestSuiteParser> load_chip_test_suite(const std::string& name, std::ostream* out) {
  const std::filesystem::path path = std::filesystem::current_path() / name;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    dbg_print(DbgLevel::WARN, "not found chip_test.xml");
    return std::nullopt;
  }
  TestSuiteParser suite(path.string(), out);
  dbg_print(DbgLevel::TRACE, "BOARD=" + suite.board());
  dbg_print(DbgLevel::TRACE, "TEST_CASES=" + case_names(suite));
  for (const std::string& warning : suite_warnings(suite)) dbg_print(DbgLevel::WARN, warning);
  return suite;
}

}  // namespace chip_test
