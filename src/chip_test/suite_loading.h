#pragma once
// Reading the suite file named at start: where it is looked for, what a missing file does, and
// the chip family its platform selects.
#include <iosfwd>
#include <optional>
#include <string>

#include "chip_test/chip_tc_parser.h"
#include "quorvel_hw/co_bt_defines.h"

namespace chip_test {

// The name joined to the working directory (an absolute name unchanged). A missing file gives
// the WARN line "not found chip_test.xml" and nothing; a file that cannot be read or used, and a
// working directory that is gone, throw SuiteFileError. Writes the trace lines of the loaded suite and a WARN line per oddity.
std::optional<TestSuiteParser> load_chip_test_suite(const std::string& name, std::ostream* out);

// "QV-C", "QV-D", "QV-E" select their family; any other text the first of the platform list.
ChipFamily chip_family_for_platform(const std::string& platform);

}  // namespace chip_test
