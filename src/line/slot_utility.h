#pragma once
// The manufacturing utility as a slot starts it: the same command and arguments, with
// SONDEL_SLOT (1-based) and SONDEL_PORT in its environment so it knows which device it serves.
#include "chip_test/harnel_util.h"
#include "line/child_process.h"

namespace line {

inline constexpr const char* ENV_SLOT = "SONDEL_SLOT";
inline constexpr const char* ENV_PORT = "SONDEL_PORT";

Environment slot_environment(int slot, const std::string& port);

class SlotUtility : public chip_test::ManufacturingUtility {
 public:
  SlotUtility(chip_test::HarnelCommand command, Environment environment)
      : utility_(std::move(command)), environment_(std::move(environment)) {}

  int run(const std::vector<std::string>& args) override;
  std::string describe(const std::vector<std::string>& args) const override { return utility_.describe(args); }

 private:
  chip_test::HarnelUtil utility_;
  Environment environment_;
};

}  // namespace line
