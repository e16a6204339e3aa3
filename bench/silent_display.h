#pragma once
// A chip test display that shows nothing: the benches time the work, not the page.
#include "chip_test/chip_test_display.h"

namespace bench {

class SilentDisplay : public chip_test::ChipTestDisplay {
 public:
  void show_status(const std::string&) override {}
  void show_result(chip_test::ResultKey, const std::string&) override {}
  void show_check(chip_test::VerdictPair, chip_test::Verdict, bool) override {}
  void enable_pair(chip_test::VerdictPair, bool) override {}
  void show_button(const std::string&) override {}
};

}  // namespace bench
