/*
 * Builds, on the first port request, a second virtual chip on a fresh shared air and puts the
 * given device's model on that air too; every request then reseeds the air. The seed comes from
 * the environment when it parses as a 32-bit whole number, else from the air config.
 */
#include "chipsim/sim_golden_unit.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "chipsim/chip_model.h"
#include "utility/dbg_print.h"

namespace chipsim {

namespace {

// The seed the environment sets, when it is a whole number that fits.
std::optional<uint32_t> seed_from_environment() {
  const char* text = std::getenv(ENV_AIR_SEED);
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // strtoull would take a leading minus and negate it, so such text is refused along with trailing
  // characters and values past 32 bits.
  if (*end != '\0' || errno != 0 || value > UINT32_MAX || text[0] == '-') {
    dbg_print(DbgLevel::WARN, std::string(ENV_AIR_SEED) + "=" + text + " is not a seed (0 to 4294967295); it is ignored");
    return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

SimGoldenUnit::SimGoldenUnit(VirtualChip& device, AirConfig air) : device_(device), air_config_(air) {
  if (const auto seed = seed_from_environment()) air_config_.seed = *seed;
}

SimGoldenUnit::~SimGoldenUnit() { stop(); }

std::string SimGoldenUnit::port_path() {
  std::lock_guard lock(mutex_);
  if (!golden_) {
    auto air = std::make_shared<SharedAir>(air_config_);
    ChipConfig config;
    config.air = air;
    auto golden = std::make_unique<VirtualChip>(config);
    golden->start();
    // The device joins only here, so until a sweep asks it stays alone.
    device_.model().join_air(air);
    golden_ = std::move(golden);
    air_ = std::move(air);
  }
  // Reseeding on each call restarts the loss pattern, so one seed repeats a sweep's losses.
  air_->reseed(air_config_.seed);
  const std::string seed = std::to_string(air_config_.seed);
  dbg_print(DbgLevel::INFO, "virtual air seed " + seed + " (" + ENV_AIR_SEED + "=" + seed + " repeats this sweep)");
  return golden_->port_path();
}

void SimGoldenUnit::stop() {
  std::lock_guard lock(mutex_);
  if (golden_) golden_->stop();
}

}  // namespace chipsim
