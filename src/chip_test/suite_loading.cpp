/*
 * Loads the suite file named at start, relative to the working directory, and logs its board, test
 * case names and warnings. It also maps a platform string to a chip family through a fixed table,
 * falling back to VALLEN for anything unlisted.
 */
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

// Joins case names with " | ": cases A, B and C give "A | B | C", and no cases give an empty
// string.
std::string case_names(const TestSuiteParser& suite) {
  std::string names;
  for (const TestCase& test_case : suite.get_test_cases()) names += (names.empty() ? "" : " | ") + test_case.name;
  return names;
}

}  // namespace

ChipFamily chip_family_for_platform(const std::string& platform) {
  for (const PlatformFamily& entry : SUITE_PLATFORMS)
    if (platform == entry.platform) return entry.family;
  // The match is exact and case-sensitive, so "qv-c" gives VALLEN.
  return ChipFamily::VALLEN;
}

std::optional<TestSuiteParser> load_chip_test_suite(const std::string& name, std::ostream* out) {
  // The name is joined to the working directory and the results are written there: one removed
  // after the program's start leaves neither.
  std::error_code cwd_error;
  const std::filesystem::path cwd = std::filesystem::current_path(cwd_error);
  if (cwd_error)
    throw SuiteFileError("chip test file " + name + ": the working directory, where results are written, cannot be read: " +
                         cwd_error.message());
  const std::filesystem::path path = cwd / name;  // an absolute name stays as it is
  std::error_code error;
  // Only a missing file returns nothing; any other status error, such as a folder that cannot be
  // searched, falls through to the parser.
  if (std::filesystem::status(path, error).type() == std::filesystem::file_type::not_found) {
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
