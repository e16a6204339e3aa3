#pragma once
// A second virtual chip that serves as the golden unit of a channel sweep against the in-process
// virtual chip. It starts when a sweep first asks for its port: only then do the two chips go on
// one shared air, so the first chip behaves as a chip alone on a bench until a sweep needs it.
// Each sweep starts the air's losses from its seed (printed; SONDEL_AIR_SEED sets it), so the
// same seed gives the same sweep again.
#include <memory>
#include <mutex>
#include <string>

#include "chipsim/shared_air.h"
#include "chipsim/virtual_chip.h"

namespace chipsim {

inline constexpr const char* ENV_AIR_SEED = "SONDEL_AIR_SEED";

class SimGoldenUnit {
 public:
  // `device` must outlive this object.
  explicit SimGoldenUnit(VirtualChip& device, AirConfig air = {});
  ~SimGoldenUnit();
  SimGoldenUnit(const SimGoldenUnit&) = delete;
  SimGoldenUnit& operator=(const SimGoldenUnit&) = delete;

  // Starts the golden chip and the shared air on the first call, and reseeds the air on every
  // call (a sweep asks once as it starts); any thread.
  std::string port_path();
  void stop();

 private:
  VirtualChip& device_;
  AirConfig air_config_;
  std::mutex mutex_;
  std::unique_ptr<VirtualChip> golden_;
  std::shared_ptr<SharedAir> air_;
};

}  // namespace chipsim
