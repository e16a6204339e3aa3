#pragma once
// A virtual production line: N virtual chips with distinct ATE tags, one per slot, and faults
// chosen per slot so a line run shows mixed outcomes.
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "chipsim/virtual_chip.h"

namespace chipsim {

// "SLOT:FAULT,..." where FAULT is a test the chip fails (gpio, mcu, ate_tag), silent=SECONDS (it
// stops answering that long after its start) or unplug=SECONDS (its port goes away then).
// Example: SONDEL_SIM_FAULTS="2:gpio,4:silent=3"
inline constexpr const char* ENV_SIM_FAULTS = "SONDEL_SIM_FAULTS";

struct SlotFault {
  int slot = 0;
  std::string failing_test;
  double silent_after_s = 0;
  double unplug_after_s = 0;
};

// Nothing, with `error` set, for a text that does not read.
std::optional<std::vector<SlotFault>> parse_slot_faults(const std::string& text, std::string* error);

// The faults SONDEL_SIM_FAULTS asks for (none when it is unset); nothing, with `error` set, when
// it does not read.
std::optional<std::vector<SlotFault>> slot_faults_from_environment(std::string* error);

// The chip of a slot: ATE tag "5d00000000" followed by the slot in two hex digits.
ChipConfig line_chip_config(int slot, const std::vector<SlotFault>& faults);

class VirtualLine {
 public:
  VirtualLine(int count, const std::vector<SlotFault>& faults);
  ~VirtualLine();
  std::vector<std::string> ports() const;
  VirtualChip& chip(int slot) { return *chips_.at(size_t(slot - 1)); }
  void stop();

 private:
  std::vector<std::unique_ptr<VirtualChip>> chips_;
  std::vector<std::jthread> unpluggers_;
};

}  // namespace chipsim
