#include "app_cmds/sweep_plan.h"

#include <algorithm>
#include <filesystem>
#include <numeric>

#include "app_cmds/app_shell.h"
#include "ui_res/number_text.h"

namespace app_cmds::sweep {

namespace {

std::optional<int> channel_number(const std::string& word) {
  const auto value = parse_whole_number(word);
  if (!value || *value < FIRST_CHANNEL || *value > LAST_CHANNEL) return std::nullopt;
  return static_cast<int>(*value);
}

// The same port under two names (a link and the device it points at) is still the same port.
bool same_port(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ea, eb;
  const auto ca = std::filesystem::canonical(a, ea), cb = std::filesystem::canonical(b, eb);
  return !ea && !eb && ca == cb;
}

bool parses(const OptionParser& parser, const std::string& text) {
  const auto words = split_words(text);
  return words && parser.parse(*words).has_value();
}

}  // namespace

std::vector<int> all_channels() {
  std::vector<int> channels(LAST_CHANNEL - FIRST_CHANNEL + 1);
  std::iota(channels.begin(), channels.end(), FIRST_CHANNEL);
  return channels;
}

std::optional<std::vector<int>> parse_channel_list(const std::string& written, std::string* why) {
  std::string text;
  for (char c : written)
    if (c != ' ' && c != '\t') text += c;
  if (text.empty()) {
    if (why) *why = "no channel given";
    return std::nullopt;
  }
  std::vector<int> channels;
  size_t pos = 0;
  const auto bad = [&](const std::string& reason) -> std::optional<std::vector<int>> {
    if (why) *why = reason;
    return std::nullopt;
  };
  while (pos <= text.size()) {
    const size_t end = std::min(text.find(',', pos), text.size());
    const std::string word = text.substr(pos, end - pos);
    const size_t dash = word.find('-', 1);
    const auto first = channel_number(word.substr(0, dash));
    const auto last = dash == std::string::npos ? first : channel_number(word.substr(dash + 1));
    if (!first || !last || *last < *first)
      return bad("'" + word + "' is not a channel or a range of channels 0 to 39");
    for (int channel = *first; channel <= *last; ++channel)
      if (std::find(channels.begin(), channels.end(), channel) == channels.end()) channels.push_back(channel);
    pos = end + 1;
  }
  return channels;
}

std::optional<std::string> settings_problem(const SweepSettings& s, const std::string& device_port) {
  if (s.channels.empty()) return "no channel to sweep";
  for (int channel : s.channels)
    if (channel < FIRST_CHANNEL || channel > LAST_CHANNEL)
      return "channel " + std::to_string(channel) + " is outside 0 to 39";
  if (s.dwell_ms < 1 || s.dwell_ms > MAX_DWELL_MS) return "the dwell must lie in 1 to 60000 ms";
  if (s.phy < 0 || s.phy > MAX_PHY) return "the PHY must be 0 (1M), 1 (2M), 2 (125K) or 3 (500K)";
  if (s.limit_pct < 0 || s.limit_pct > 100) return "the PER limit must lie in 0 to 100 %";
  if (s.mode == SweepMode::GENERATOR) {
    if (s.expected_packets < 1) return "the expected packet count must be at least 1";
    if (s.dut_transmits) return "with a generator the device receives; the device cannot transmit";
    return std::nullopt;
  }
  if (s.golden_port.empty()) return "no golden unit port";
  if (same_port(s.golden_port, device_port)) return "the golden unit's port " + s.golden_port + " is the device's own port";
  return std::nullopt;
}

std::optional<std::string> device_problem(AppShell& device, const SweepSettings& s) {
  if (chip_used.load() == ChipFamily::UNKNOWN) return "unknown platform: choose the chip family first";
  if (!device.force && device.state != TestState::IDLE)
    return std::string("the device is running a test: ") + test_state_text(device.state);
  const int channel = s.channels.empty() ? FIRST_CHANNEL : s.channels.front();
  if (!parses(*device.rxtest_arg, rxtest_args(s, channel)) || !parses(*device.txtest_arg, txtest_args(s, channel)))
    return "the packet length, payload or TX power does not suit this chip family (see help txtest)";
  return std::nullopt;
}

std::string rxtest_args(const SweepSettings& s, int channel) {
  return "--chan " + std::to_string(channel) + " --rate " + std::to_string(s.phy);
}

std::string txtest_args(const SweepSettings& s, int channel) {
  return "--chan " + std::to_string(channel) + " --type " + std::to_string(s.payload) + " --len " +
         std::to_string(s.pkt_len) + " --rate " + std::to_string(s.phy) + " --pwr " + std::to_string(s.tx_power);
}

}  // namespace app_cmds::sweep
