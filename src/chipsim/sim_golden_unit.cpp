#include "chipsim/sim_golden_unit.h"

#include "chipsim/chip_model.h"

namespace chipsim {

SimGoldenUnit::SimGoldenUnit(VirtualChip& device, AirConfig air) : device_(device), air_config_(air) {}

SimGoldenUnit::~SimGoldenUnit() { stop(); }

std::string SimGoldenUnit::port_path() {
  std::lock_guard lock(mutex_);
  if (!golden_) {
    auto air = std::make_shared<SharedAir>(air_config_);
    ChipConfig config;
    config.air = air;
    auto golden = std::make_unique<VirtualChip>(config);
    golden->start();
    device_.model().join_air(air);
    golden_ = std::move(golden);
  }
  return golden_->port_path();
}

void SimGoldenUnit::stop() {
  std::lock_guard lock(mutex_);
  if (golden_) golden_->stop();
}

}  // namespace chipsim
