/*
 * Plans and checks a channel sweep before it runs. parse_channel_list turns --chans text into an
 * ordered list without repeats, and dwell_parts splits each channel's dwell into parts of up to
 * about 30 s so the receiver's 16-bit count cannot wrap. settings_problem checks the ranges and
 * the mode's needs, using same_port to refuse a golden unit on the device's own port, by text, by
 * canonical file path or by resolved network address. device_problem checks the chip family, the
 * device's state and that the rxtest and txtest arguments built here parse for that family.
 * conditions_text writes the one-line run description for the CSV.
 */
#include "app_cmds/sweep_plan.h"

#include <algorithm>
#include <filesystem>
#include <numeric>

#include <netdb.h>
#include <sys/socket.h>

#include <ctime>
#include <set>

#include "app_cmds/app_shell.h"
#include "io_inf/port_address.h"
#include "ui_res/number_text.h"

namespace app_cmds::sweep {

namespace {

std::optional<int> channel_number(const std::string& word) {
  const auto value = parse_whole_number(word);
  // Refuses anything outside 0 to 39, including negatives.
  if (!value || *value < FIRST_CHANNEL || *value > LAST_CHANNEL) return std::nullopt;
  return static_cast<int>(*value);
}

// The addresses a network port's host resolves to, with its port number; none for a local port
// or a host that does not resolve.
std::set<std::string> network_endpoints(const std::string& port) {
  std::set<std::string> endpoints;
  if (!is_network_port(port)) return endpoints;
  NetworkAddress address;
  try {
    // An address that does not parse gives no endpoints, so only the other tests in same_port can
    // match it.
    address = parse_network_address(port);
  } catch (const std::exception&) {
    return endpoints;
  }
  addrinfo hints{};
  // SOCK_STREAM keeps one answer per address rather than one per socket type; the set also removes
  // repeats.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // No service is passed, so the port is added to the text by hand.
  if (getaddrinfo(address.host.c_str(), nullptr, &hints, &found) != 0) return endpoints;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    char host[NI_MAXHOST];
    // NI_NUMERICHOST gives the address as digits, never a name, so differently written hosts
    // compare equal.
    if (getnameinfo(a->ai_addr, a->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
      endpoints.insert(std::string(host) + "#" + std::to_string(address.port));
  }
  freeaddrinfo(found);
  return endpoints;
}

// localhost reaches the loopback whichever family it resolves to first.
bool loopback(const std::string& endpoint) { return endpoint.rfind("127.", 0) == 0 || endpoint.rfind("::1#", 0) == 0; }

bool endpoints_meet(const std::set<std::string>& a, const std::set<std::string>& b) {
  for (const auto& x : a)
    for (const auto& y : b) {
      const auto port_of = [](const std::string& e) { return e.substr(e.rfind('#')); };
      if (x == y || (loopback(x) && loopback(y) && port_of(x) == port_of(y))) return true;
    }
  return false;
}

// The receiver's count is 16 bits. At the fastest test packet spacing (625 us, 1600 packets a
// second, whoever sends) 30 s is 48000 packets, well short of its end.
constexpr int MAX_PART_MS = 30000;

// Ceiling division: 45000 ms in parts of 30000 gives 2.
int64_t parts_for(int64_t amount, int64_t per_part) { return (amount + per_part - 1) / per_part; }

const char* const PHY_NAMES[] = {"1M", "2M", "125K", "500K"};

bool parses(const OptionParser& parser, const std::string& text) {
  // Dry-parses an argument string exactly as the command would, without running it.
  const auto words = split_words(text);
  return words && parser.parse(*words).has_value();
}

}  // namespace

bool same_port(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ea, eb;
  // canonical fails for a path that does not exist, as with a network port; the error codes keep
  // it from throwing.
  const auto ca = std::filesystem::canonical(a, ea), cb = std::filesystem::canonical(b, eb);
  if (!ea && !eb && ca == cb) return true;
  return endpoints_meet(network_endpoints(a), network_endpoints(b));
}

std::vector<int> dwell_parts(const SweepSettings& s) {
  // A dwell under 1 ms gives no parts.
  if (s.dwell_ms < 1) return {};
  const int64_t parts = parts_for(s.dwell_ms, MAX_PART_MS);
  std::vector<int> lengths(static_cast<size_t>(parts), static_cast<int>(s.dwell_ms / parts));
  // The remainder goes to the first part: 70000 ms gives 3 parts of 23333, the first 23334.
  lengths.front() += static_cast<int>(s.dwell_ms % parts);
  return lengths;
}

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
  // The last word ends at the string's end; a trailing or doubled comma gives an empty word, which
  // is refused.
  while (pos <= text.size()) {
    const size_t end = std::min(text.find(',', pos), text.size());
    const std::string word = text.substr(pos, end - pos);
    // Searching from index 1 leaves a leading minus to the number, which the range check then
    // refuses.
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
  // Written as a negated range so a NaN limit is refused too.
  if (!(s.limit_pct >= 0 && s.limit_pct <= 100)) return "the PER limit must lie in 0 to 100 %";
  if (s.mode == SweepMode::GENERATOR) {
    if (s.expected_packets < 1) return "the expected packet count must be at least 1";
    if (s.dut_transmits) return "with a generator the device receives; the device cannot transmit";
    // Generator mode needs no golden unit, so the port checks are skipped.
    return std::nullopt;
  }
  if (s.golden_port.empty()) return "no golden unit port";
  if (same_port(s.golden_port, device_port)) return "the golden unit's port " + s.golden_port + " is the device's own port";
  return std::nullopt;
}

std::optional<std::string> device_problem(AppShell& device, const SweepSettings& s) {
  if (chip_used.load() == ChipFamily::UNKNOWN) return "unknown platform: choose the chip family first";
  // force lets a sweep start even while the device is busy.
  if (!device.force && device.state != TestState::IDLE)
    return std::string("the device is running a test: ") + test_state_text(device.state);
  const int channel = s.channels.empty() ? FIRST_CHANNEL : s.channels.front();
  // Only the first channel is tried, since the channels were range-checked already and the chip
  // family judges length, payload and power.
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

namespace app_cmds::sweep {

std::string conditions_text(const SweepSettings& s, const std::string& device_port,
                            std::chrono::system_clock::time_point started) {
  const std::time_t when = std::chrono::system_clock::to_time_t(started);
  std::tm utc{};
  gmtime_r(&when, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::string mode = s.mode == SweepMode::GENERATOR
                         ? "generator, " + std::to_string(s.expected_packets) + " packets per dwell"
                         : std::string("link, golden unit ") + s.golden_port +
                               (s.dut_transmits ? ", device transmits" : ", golden unit transmits");
  // An out-of-range PHY is printed as its number instead of indexing past PHY_NAMES.
  const std::string phy = s.phy >= 0 && s.phy <= MAX_PHY ? PHY_NAMES[s.phy] : std::to_string(s.phy);
  char limit[32];
  // %g drops trailing zeros: 30.8 prints as "30.8", 30 as "30".
  std::snprintf(limit, sizeof limit, "%g", s.limit_pct);
  return "sweep PHY " + phy + ", length " + std::to_string(s.pkt_len) + " bytes, payload " +
         std::to_string(s.payload) + ", TX power " + std::to_string(s.tx_power) + ", dwell " +
         std::to_string(s.dwell_ms) + " ms, mode " + mode + ", limit " + limit + " %, device port " + device_port +
         ", started " + stamp;
}

}  // namespace app_cmds::sweep
