#pragma once
// What a slot's helper programs (the utility, the measurement command) find in their
// environment: which slot, 1-based, and which port they serve.
#include <string>
#include <utility>
#include <vector>

namespace line {

using Environment = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* ENV_SLOT = "SONDEL_SLOT";
inline constexpr const char* ENV_PORT = "SONDEL_PORT";

inline Environment slot_environment(int slot, const std::string& port) {
  return {{ENV_SLOT, std::to_string(slot)}, {ENV_PORT, port}};
}

}  // namespace line
