#pragma once
// What a channel sweep is asked to do, and the checks made before anything is sent to a chip.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app_cmds/sweep_rows.h"

namespace app_cmds {
class AppShell;
}

namespace app_cmds::sweep {

enum class SweepMode {
  LINK,       // a golden unit on a second port is the other end
  GENERATOR,  // an external generator sends a known number of packets per dwell
};

inline constexpr int FIRST_CHANNEL = 0;
inline constexpr int LAST_CHANNEL = BLE_CHANNELS - 1;
inline constexpr int MAX_DWELL_MS = 60000;
inline constexpr int MAX_PHY = 3;  // the rate option's packet PHYs; 4 is the single tone

struct SweepSettings {
  std::vector<int> channels;  // in the order swept
  int dwell_ms = 100;
  int phy = 0;      // the rate option of txtest and rxtest: 0 1M, 1 2M, 2 125K, 3 500K
  int pkt_len = 37;
  int payload = 0;  // the packet type option of txtest
  int tx_power = 0; // the power option of txtest, as the family takes it
  SweepMode mode = SweepMode::LINK;
  std::string golden_port;      // link mode
  bool dut_transmits = false;   // link mode: the device sends, the golden unit receives
  int expected_packets = 0;     // generator mode: packets per dwell
  double limit_pct = DEFAULT_PER_LIMIT_PCT;
};

// "0-39", "0,12,39", "0-4,20": channels in the order given, each once. Nothing, with the reason,
// for an empty list, a word that is not a channel or a range, or a channel outside 0 to 39.
std::optional<std::vector<int>> parse_channel_list(const std::string& text, std::string* why);
std::vector<int> all_channels();

// The settings' own problems (dwell, counts, limit, the golden port against the device's own).
std::optional<std::string> settings_problem(const SweepSettings& settings, const std::string& device_port);
// What the device's engine would refuse: no chip family, a test running, options its parsers
// refuse. Prints nothing and sends nothing.
std::optional<std::string> device_problem(AppShell& device, const SweepSettings& settings);

// A dwell in parts none of which can fill the receiver's 16-bit packet count, so the parts'
// counts add up to the true one: at most 30 s, at the fastest packet spacing of any sender.
// Empty for a dwell under 1 ms.
std::vector<int> dwell_parts(const SweepSettings& settings);

// The sweep's conditions in one line, for the CSV file: PHY, length, payload, power, dwell, mode,
// limit, the device's port and the start time (UTC).
std::string conditions_text(const SweepSettings& settings, const std::string& device_port,
                            std::chrono::system_clock::time_point started);

// Whether two port names reach one port: a link and its target, or one network address
// written two ways (localhost and 127.0.0.1).
bool same_port(const std::string& a, const std::string& b);

// The option texts of the engine's test starts for one channel.
std::string rxtest_args(const SweepSettings& settings, int channel);
std::string txtest_args(const SweepSettings& settings, int channel);

}  // namespace app_cmds::sweep
