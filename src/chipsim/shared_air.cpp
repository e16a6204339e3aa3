#include "chipsim/shared_air.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace chipsim {

namespace {

constexpr double CLEAN_BAND_LOSS = 0.005;
constexpr double WIFI_CENTRE_MHZ = 2437;    // Wi-Fi channel 6
constexpr double WIFI_HALF_WIDTH_MHZ = 11;  // its 20 MHz and the skirts beside them
constexpr double WIFI_PEAK_LOSS = 0.6;
constexpr int CODED_PHY = 3;                // receivers take both coded forms as PHY 3
constexpr int CODED_S2_PHY = 4;
constexpr double RUNNING = std::numeric_limits<double>::infinity();

bool phys_match(int tx_phy, int rx_phy) {
  return tx_phy == rx_phy || (rx_phy == CODED_PHY && tx_phy == CODED_S2_PHY);
}

// Transmissions count a packet once its interval has passed, as the transmitter's own counter.
uint32_t packets_ended_by(const double start, double interval_us, double t) {
  return t <= start ? 0 : static_cast<uint32_t>(std::floor((t - start) * 1e6 / interval_us));
}

// Whether packet `index` of a test on `freq_mhz` is lost, decided by the seed alone: a packet
// more or less at either end of a dwell (the wall clock's jitter) changes no other packet's fate,
// so a seed repeats a sweep's losses.
bool packet_lost(uint32_t seed, int freq_mhz, uint32_t index, double loss) {
  uint64_t x = (uint64_t{seed} << 32) ^ (uint64_t(uint32_t(freq_mhz)) << 20) ^ index;
  // splitmix64's finaliser: every input bit moves every output bit.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  return double(x >> 11) * 0x1.0p-53 < loss;
}

}  // namespace

ChannelLoss wifi_overlap_loss() {
  ChannelLoss loss{};
  for (int channel = 0; channel < AIR_CHANNELS; ++channel) {
    const double distance = std::abs(ble_channel_freq_mhz(channel) - WIFI_CENTRE_MHZ);
    const double overlap = std::max(0.0, 1.0 - distance / WIFI_HALF_WIDTH_MHZ);
    loss[channel] = CLEAN_BAND_LOSS + WIFI_PEAK_LOSS * overlap;
  }
  return loss;
}

SharedAir::SharedAir(AirConfig config) : config_(config), clock_(config.time_scale) {}

double SharedAir::now() const {
  std::lock_guard lock(mutex_);
  return clock_.now();
}

void SharedAir::advance(double seconds) {
  std::lock_guard lock(mutex_);
  clock_.advance(seconds);
}

void SharedAir::reseed(uint32_t seed) {
  std::lock_guard lock(mutex_);
  config_.seed = seed;
}

int SharedAir::join() {
  std::lock_guard lock(mutex_);
  return chips_++;
}

void SharedAir::begin_tx(int chip, int freq_mhz, int phy, double interval_us, double now) {
  std::lock_guard lock(mutex_);
  transmissions_.push_back({chip, freq_mhz, phy, interval_us, now, RUNNING});
}

void SharedAir::end_tx(int chip, double now) {
  std::lock_guard lock(mutex_);
  for (auto& t : transmissions_)
    if (t.chip == chip && t.end == RUNNING) t.end = now;
  forget_unheard();
}

void SharedAir::begin_rx(int chip, double now) {
  std::lock_guard lock(mutex_);
  receivers_[chip] = now;
}

void SharedAir::end_rx(int chip) {
  std::lock_guard lock(mutex_);
  receivers_.erase(chip);
  forget_unheard();
}

std::vector<SharedAir::PacketRange> SharedAir::heard(int chip, int freq_mhz, int rx_phy, double from, double to) const {
  std::vector<PacketRange> ranges;
  for (const auto& t : transmissions_) {
    if (t.chip == chip || t.freq_mhz != freq_mhz || !phys_match(t.phy, rx_phy)) continue;
    const double until = std::min(to, t.end);
    if (until <= from) continue;
    ranges.push_back({packets_ended_by(t.start, t.interval_us, from), packets_ended_by(t.start, t.interval_us, until)});
  }
  return ranges;
}

uint32_t SharedAir::receive(int chip, int freq_mhz, int rx_phy, double now) {
  std::lock_guard lock(mutex_);
  const auto receiver = receivers_.find(chip);
  if (receiver == receivers_.end()) return 0;
  const double from = receiver->second;
  receivers_.erase(receiver);
  const int offset = freq_mhz - BLE_BASE_FREQ_MHZ;
  const int channel = offset / BLE_CHANNEL_SPACING_MHZ;
  const bool on_grid = offset >= 0 && offset % BLE_CHANNEL_SPACING_MHZ == 0 && channel < AIR_CHANNELS;
  const double loss = on_grid ? std::clamp(config_.loss[channel], 0.0, 1.0) : 0.0;
  uint32_t received = 0;
  for (const PacketRange& range : heard(chip, freq_mhz, rx_phy, from, now))
    for (uint32_t index = range.first; index < range.end; ++index) received += !packet_lost(config_.seed, freq_mhz, index, loss);
  forget_unheard();
  return received;
}

uint32_t SharedAir::heard_so_far(int chip, int freq_mhz, int rx_phy, double now) const {
  std::lock_guard lock(mutex_);
  const auto receiver = receivers_.find(chip);
  if (receiver == receivers_.end()) return 0;
  uint32_t total = 0;
  for (const PacketRange& range : heard(chip, freq_mhz, rx_phy, receiver->second, now)) total += range.end - range.first;
  return total;
}

// An ended transmission matters only to receivers that were listening before it ended.
void SharedAir::forget_unheard() {
  double earliest = RUNNING;
  for (const auto& [chip, start] : receivers_) earliest = std::min(earliest, start);
  std::erase_if(transmissions_, [&](const Transmission& t) { return t.end != RUNNING && t.end <= earliest; });
}

}  // namespace chipsim
