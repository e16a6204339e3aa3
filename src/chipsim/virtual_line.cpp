/*
 * Turns a comma-separated fault text into per-slot faults and builds a line of virtual chips from
 * them. parse_slot_faults splits the text and hands each entry to parse_entry, which accepts
 * either a service test name or a timed fault. slot_faults_from_environment reads that text from
 * the environment variable. line_chip_config gives each slot its ATE tag, noise seed and chip-side
 * faults, and the VirtualLine constructor starts one chip per slot plus one thread per unplug
 * fault. stop ends those threads before it stops the chips.
 */
#include "chipsim/virtual_line.h"

#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

namespace chipsim {

namespace {

// Pairs a timed-fault prefix with the SlotFault member it fills, so both timed faults go through
// one loop using a pointer to member.
struct TimedFault {
  const char* prefix;
  double SlotFault::*seconds;
};
constexpr TimedFault TIMED_FAULTS[] = {{"silent=", &SlotFault::silent_after_s}, {"unplug=", &SlotFault::unplug_after_s}};

bool known_test(const std::string& name) {
  return std::any_of(std::begin(CHIP_FAULT_TESTS), std::end(CHIP_FAULT_TESTS), [&](const char* t) { return name == t; });
}

// The slot must be a decimal number of at least 1 that fills everything before the colon: "2:gpio"
// gives slot 2, while "x:gpio", "0:gpio" and ":gpio" give nothing.
std::optional<SlotFault> parse_entry(const std::string& entry) {
  const size_t colon = entry.find(':');
  if (colon == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const long slot = std::strtol(entry.c_str(), &end, 10);
  if (end != entry.c_str() + colon || slot < 1) return std::nullopt;
  SlotFault fault;
  fault.slot = int(slot);
  const std::string what = entry.substr(colon + 1);
  if (known_test(what)) {
    fault.failing_test = what;
    return fault;
  }
  for (const TimedFault& timed : TIMED_FAULTS) {
    // rfind starting at position 0 can match only at the very start, so this is a prefix test.
    if (what.rfind(timed.prefix, 0) != 0) continue;
    const std::string seconds = what.substr(std::strlen(timed.prefix));
    fault.*timed.seconds = std::strtod(seconds.c_str(), &end);
    // "silent=3" gives 3 seconds; "silent=", "silent=3s" and "silent=0" are refused because the
    // number is empty, has trailing characters or is not positive.
    if (seconds.empty() || *end || fault.*timed.seconds <= 0) return std::nullopt;
    return fault;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<SlotFault>> parse_slot_faults(const std::string& text, std::string* error) {
  std::vector<SlotFault> faults;
  std::istringstream entries(text);
  std::string entry;
  // Empty pieces from doubled or trailing commas are skipped, so "2:gpio,,4:mcu," reads as two
  // faults; the first bad entry ends the whole parse.
  while (std::getline(entries, entry, ',')) {
    if (entry.empty()) continue;
    auto fault = parse_entry(entry);
    if (!fault) {
      if (error)
        *error = "'" + entry +
                 "' is no slot fault: write SLOT:gpio, SLOT:mcu, SLOT:ate_tag, SLOT:silent=SECONDS or SLOT:unplug=SECONDS";
      return std::nullopt;
    }
    faults.push_back(*fault);
  }
  return faults;
}

std::optional<std::vector<SlotFault>> slot_faults_from_environment(std::string* error) {
  const char* text = std::getenv(ENV_SIM_FAULTS);
  // An unset variable reads as empty text, which gives an empty list rather than nothing.
  auto faults = parse_slot_faults(text ? text : "", error);
  if (!faults && error) *error = std::string(ENV_SIM_FAULTS) + ": " + *error;
  return faults;
}

// Slot 4 gets tag "5d0000000004" and seed 4; slot & 0xFF keeps the tag at 12 digits, so slot 257
// gets "5d0000000001". A later fault for the same slot overrides an earlier test or silence time;
// unplug faults are handled by VirtualLine instead.
ChipConfig line_chip_config(int slot, const std::vector<SlotFault>& faults) {
  ChipConfig config;
  char tag[16];
  std::snprintf(tag, sizeof tag, "5d00000000%02x", slot & 0xFF);
  config.ate_tag = tag;
  config.seed = uint32_t(slot);
  for (const SlotFault& fault : faults) {
    if (fault.slot != slot) continue;
    if (!fault.failing_test.empty()) config.failing_test = fault.failing_test;
    if (fault.silent_after_s > 0) config.silent_after_s = fault.silent_after_s;
  }
  return config;
}

VirtualLine::VirtualLine(int count, const std::vector<SlotFault>& faults) {
  for (int slot = 1; slot <= count; ++slot) {
    chips_.push_back(std::make_unique<VirtualChip>(line_chip_config(slot, faults)));
    chips_.back()->start();
  }
  for (const SlotFault& fault : faults) {
    // Faults for slots beyond count are skipped, and parsing makes every slot at least 1, so
    // fault.slot - 1 is a valid index.
    if (fault.unplug_after_s <= 0 || fault.slot > count) continue;
    VirtualChip* chip = chips_[size_t(fault.slot - 1)].get();
    unpluggers_.emplace_back([chip, seconds = fault.unplug_after_s](std::stop_token stop) {
      std::mutex mutex;
      std::condition_variable_any woken;
      std::unique_lock lock(mutex);
      // The predicate never holds, so the wait ends only at the timeout or when the jthread's stop
      // token is requested; the check below tells which happened.
      woken.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; });
      if (!stop.stop_requested()) chip->unplug();
    });
  }
}

VirtualLine::~VirtualLine() { stop(); }

std::vector<std::string> VirtualLine::ports() const {
  std::vector<std::string> paths;
  for (const auto& chip : chips_) paths.push_back(chip->port_path());
  return paths;
}

void VirtualLine::stop() {
  // This has to run before the chips stop, so that no unplug thread can act on a chip that is
  // already stopped.
  unpluggers_.clear();  // asks each to stop and joins it
  for (auto& chip : chips_) chip->stop();
}

}  // namespace chipsim
