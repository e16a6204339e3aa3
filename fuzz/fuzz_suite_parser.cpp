// The chip test suite parser on arbitrary bytes: it either reads a suite or throws its own error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "chip_test/chip_tc_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const auto suite = chip_test::TestSuiteParser::from_text(std::string(reinterpret_cast<const char*>(data), size),
                                                             "fuzz input", nullptr);
    chip_test::suite_warnings(suite);
  } catch (const chip_test::SuiteFileError&) {
  }
  return 0;
}
