/*
 * Models the radio's test behaviour as a function of time in seconds passed in by the caller.
 * Starting and ending LE tests gives packet counts derived from elapsed time and PHY air time.
 * Continuous modes come from the test-control registers. The model also covers carrier and
 * channel-sounding tones, turns the crystal trim into a frequency offset, and gives noisy RSSI and
 * offset readings. Once attached to SharedAir, transmit tests register with it and receive counts
 * come from it instead of from the built-in reference tester. state gives one snapshot that
 * describe and the register reads build on.
 */
#include "chipsim/radio_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "chipsim/hci_wire.h"
#include "chipsim/shared_air.h"
#include "co_hci/ble_channels.h"

namespace chipsim {

namespace {

constexpr int BASE_FREQ_MHZ = BLE_BASE_FREQ_MHZ;
constexpr int MID_BAND_MHZ = 2440;
constexpr double SLOT_US = 625.0;
// For example, a 37-byte LE 1M packet has an air time of 80 + 8 × 37 = 376 µs, and (376 + 249) /
// 625 = 1.0 gives a spacing of 625 µs.
constexpr double DTM_GUARD_US = 249.0;  // I(L) = ceil((L + 249) / 625) * 625 µs

// Air time of a test packet: fixed part (preamble, access address, header, CRC, coding
// overhead) plus the payload at the PHY's time per byte.
struct PhyTiming {
  int phy;
  const char* tx_name;
  const char* rx_name;
  double fixed_us;
  double us_per_byte;
};
// PHY codes 1 to 4. Both coded PHYs read as "LE Coded" when receiving.
constexpr std::array<PhyTiming, 4> PHYS{{
    {1, "LE 1M", "LE 1M", 80, 8},
    {2, "LE 2M", "LE 2M", 44, 4},
    {3, "LE Coded S=8", "LE Coded", 720, 64},
    {4, "LE Coded S=2", "LE Coded", 462, 16},
}};

const PhyTiming& timing_of(int phy) {
  for (const auto& t : PHYS)
    if (t.phy == phy) return t;
  // An unknown PHY value is timed and named as LE 1M.
  return PHYS[0];
}

// The tester on the other side of a receiver test sends 37-byte packets at the standard spacing.
constexpr int REFERENCE_PKT_LEN = 37;

// Some channels lose a little more than others (0.1 % to 0.5 %).
double channel_loss(int channel) { return 0.001 + 0.0005 * ((channel * 7) % 9); }

constexpr double IDLE_RSSI_DBM = -78, IDLE_RSSI_SPREAD = 1.5;
constexpr double RX_RSSI_DBM = -55, RX_RSSI_SPREAD = 1.0;

// 0.82 ppm × 2440 MHz is about 2001 Hz.
constexpr double PPM_PER_CAP_STEP = 0.82;  // about 2 kHz per step at mid band
// About 244.14 Hz per step. The clamp to -4096..4095 bounds readings near ±1 MHz.
constexpr double FREQ_REGISTER_HZ_PER_LSB = 1e6 / 4096;
constexpr int FREQ_REGISTER_MAX = 4095;  // 13-bit two's complement
constexpr double FREQ_REGISTER_NOISE_HZ = 300;
constexpr double METER_NOISE_HZ = 100;

// Infinite modes, from the plain test-control register or the 32-bit RF test control register.
constexpr uint32_t RFTESTCNTL_INFINITE_TX = 0x8000;
constexpr uint32_t RFTESTCNTL_INFINITE_RX = 0x80000000;
// Compared against the low byte of lc_rft_ctrl0_ only.
constexpr std::array<uint32_t, 3> LC_TX_SEQUENCES{0x19, 0x1A, 0x1B};  // PRBS9, PRBS15, byte
// Compared against the whole of lc_rft_ctrl0_, unlike the transmit sequences above.
constexpr uint32_t LC_INFINITE_RX = 4;

// An even offset from the base names a channel: base + 4 MHz gives "ch 2". An odd offset, possible
// through a channel override, prints the raw frequency.
std::string channel_label(int freq_mhz) {
  const int offset = freq_mhz - BASE_FREQ_MHZ;
  char buf[48];
  if (offset % 2 == 0)
    std::snprintf(buf, sizeof buf, "ch %d", offset / 2);
  else
    std::snprintf(buf, sizeof buf, "%d MHz", freq_mhz);
  return buf;
}

}  // namespace

std::string phy_name(int phy, bool transmit) {
  const auto& t = timing_of(phy);
  return transmit ? t.tx_name : t.rx_name;
}

RadioModel::RadioModel(RadioConfig config) : config_(config), rng_(config.seed) {}

uint8_t RadioModel::start_test(const LeTestParams& params, double now) {
  // Refuses while a test or a channel-sounding tone runs. A carrier set through mode_cntl is not
  // checked here.
  if (test_ || cs_channel_) return hci_status::COMMAND_DISALLOWED;
  test_ = RunningTest{params, now};
  // Only a transmit start clears the last count, so after a receive test tx_packet_count still
  // reports the last transmit test.
  if (params.transmit) last_tx_packets_ = 0;
  // The air is given the frequency in force at start. Later changes to the override are not passed
  // on.
  if (air_ && params.transmit)
    air_->begin_tx(air_chip_, test_freq_mhz(*test_), params.phy, tx_interval_us(params), now);
  else if (air_)
    air_->begin_rx(air_chip_, now);
  return hci_status::SUCCESS;
}

std::optional<uint16_t> RadioModel::end_test(double now) {
  if (!test_) return std::nullopt;
  // Everything needed is read before test_ is reset, because packets_so_far and test_freq_mhz need
  // the running test.
  const uint32_t packets = packets_so_far(*test_, now);
  const bool transmit = test_->params.transmit;
  const int freq_mhz = test_freq_mhz(*test_);
  const int phy = test_->params.phy;
  test_.reset();
  if (transmit) {
    last_tx_packets_ = packets;
    if (air_) air_->end_tx(air_chip_, now);
    // A transmit test ends with 0; its count is kept for tx_packet_count.
    return 0;
  }
  // Attached to the air, the received count comes from it, with the same 16-bit ceiling.
  if (air_) return static_cast<uint16_t>(std::min<uint32_t>(air_->receive(air_chip_, freq_mhz, phy, now), 0xFFFF));
  // The event's field is 16 bits; a long test reads as full rather than wrapping to a small count.
  return static_cast<uint16_t>(std::min<uint32_t>(packets, 0xFFFF));
}

uint32_t RadioModel::tx_packet_count(double now) const {
  // Live during a transmit test, otherwise the count of the last finished one.
  if (test_ && test_->params.transmit) return packets_so_far(*test_, now);
  return last_tx_packets_;
}

void RadioModel::set_dtm_interval_slots(int slots) { dtm_interval_slots_ = slots; }

void RadioModel::start_cs_tone(int cs_channel) { cs_channel_ = cs_channel; }

// Clears the tone and reports whether one was running.
bool RadioModel::end_cs_tone() { return std::exchange(cs_channel_, std::nullopt).has_value(); }

bool RadioModel::tx_infinite() const {
  return (rftestcntl_ & RFTESTCNTL_INFINITE_TX) ||
         std::find(LC_TX_SEQUENCES.begin(), LC_TX_SEQUENCES.end(), lc_rft_ctrl0_ & 0xFF) !=
             LC_TX_SEQUENCES.end();
}

bool RadioModel::rx_infinite() const {
  return (rftestcntl_ & RFTESTCNTL_INFINITE_RX) || lc_rft_ctrl0_ == LC_INFINITE_RX;
}

int RadioModel::test_freq_mhz(const RunningTest& test) const {
  // The override takes the frequency field of mode_cntl in 1 MHz steps from the base. Otherwise
  // the frequency is base + 2 × channel.
  if (mode_cntl_ & mode_cntl::CHANNEL_OVERRIDE)
    return BASE_FREQ_MHZ + static_cast<int>((mode_cntl_ >> mode_cntl::FREQ_SHIFT) & mode_cntl::FREQ_MASK);
  return BASE_FREQ_MHZ + 2 * test.params.channel;
}

double RadioModel::tx_interval_us(const LeTestParams& params) const {
  const auto& t = timing_of(params.phy);
  const double airtime = t.fixed_us + t.us_per_byte * params.pkt_len;
  // The set interval is used, but never one shorter than the air time rounded up to whole slots.
  // For example, 1 slot with a 255-byte LE 1M packet (2120 µs) gives 4 slots, which is 2500 µs.
  if (dtm_interval_slots_ > 0)
    return std::max(dtm_interval_slots_ * SLOT_US, std::ceil(airtime / SLOT_US) * SLOT_US);
  // The standard spacing: for a 255-byte LE 1M packet, (2120 + 249) / 625 = 3.79 rounds up to 4
  // slots, which is 2500 µs.
  return std::ceil((airtime + DTM_GUARD_US) / SLOT_US) * SLOT_US;
}

uint32_t RadioModel::packets_so_far(const RunningTest& test, double now) const {
  // A time before the start counts as zero elapsed.
  const double elapsed_us = std::max(0.0, now - test.started) * 1e6;
  if (test.params.transmit) {
    if (tx_infinite()) return 0;  // a continuous transmission has no packets to count
    // Truncates: 1 s at a 625 µs spacing gives 1600 packets.
    return static_cast<uint32_t>(elapsed_us / tx_interval_us(test.params));
  }
  if (rx_infinite()) return 0;
  if (air_) return air_->heard_so_far(air_chip_, test_freq_mhz(test), test.params.phy, now);
  // Without the air, the count assumes a reference tester sending 37-byte packets at the standard
  // spacing. The test's own packet length is ignored.
  LeTestParams reference = test.params;
  reference.pkt_len = REFERENCE_PKT_LEN;
  const auto& t = timing_of(reference.phy);
  const double airtime = t.fixed_us + t.us_per_byte * reference.pkt_len;
  const double interval = std::ceil((airtime + DTM_GUARD_US) / SLOT_US) * SLOT_US;
  const double sent = std::floor(elapsed_us / interval);
  // Integer division maps an odd override frequency to the channel below it.
  const int channel = (test_freq_mhz(test) - BASE_FREQ_MHZ) / 2;
  // The loss varies with (channel × 7) % 9 from 0 to 8. Channel 1 loses 0.45 %, so 1600 packets
  // sent read as 1592.8, truncated to 1592.
  return static_cast<uint32_t>(sent * (1.0 - channel_loss(channel)));
}

double RadioModel::crystal_ppm() const {
  // The offset is the distance in steps from the best cap, with its sign flipped when a larger cap
  // raises the frequency. Best 32 and cap 30 give +1.64 ppm, or -1.64 ppm when flipped.
  const double steps = config_.xtal_best_cap - static_cast<double>(xtal_cap_);
  return (config_.cap_raises_frequency ? -steps : steps) * PPM_PER_CAP_STEP;
}

double RadioModel::carrier_offset_hz(double now) const {
  const int freq = state(now).freq_mhz;
  // An idle radio has frequency 0 and is evaluated at mid band: 1.64 ppm × 2440 MHz is about 4002
  // Hz.
  return crystal_ppm() * (freq > 0 ? freq : MID_BAND_MHZ);
}

long RadioModel::meter_reading_hz(double now) {
  // Every call draws from rng_, so repeated readings scatter by about 100 Hz. With the same seed
  // they repeat the same sequence.
  std::normal_distribution<double> meter(carrier_offset_hz(now), METER_NOISE_HZ);
  return std::lround(meter(rng_));
}

uint32_t RadioModel::rssi_register(double now) {
  const bool receiving = state(now).activity == RadioActivity::RX_TEST;
  std::normal_distribution<double> noise(receiving ? RX_RSSI_DBM : IDLE_RSSI_DBM,
                                         receiving ? RX_RSSI_SPREAD : IDLE_RSSI_SPREAD);
  // Clamped to -127..-1 dBm: -55 dBm reads as 201 (0xC9).
  const long dbm = std::clamp(std::lround(noise(rng_)), -127L, -1L);
  return static_cast<uint32_t>(256 + dbm);  // the low byte, as the dBm value plus 256
}

uint32_t RadioModel::freq_offset_register(double now) {
  std::normal_distribution<double> noise(carrier_offset_hz(now), FREQ_REGISTER_NOISE_HZ);
  // For example, 4000 Hz / 244.14 Hz is 16.38, which rounds to 16. A reading of -1000 Hz becomes
  // -4, returned as 0xFFFFFFFC.
  const long lsb = std::clamp(std::lround(noise(rng_) / FREQ_REGISTER_HZ_PER_LSB),
                              -static_cast<long>(FREQ_REGISTER_MAX) - 1, static_cast<long>(FREQ_REGISTER_MAX));
  return static_cast<uint32_t>(static_cast<int32_t>(lsb));  // sign-extended like the modem does
}

RadioState RadioModel::state(double now) const {
  RadioState s;
  // A channel-sounding tone takes precedence. Its channel is stored as is, with the frequency base
  // + channel in 1 MHz steps.
  if (cs_channel_) {
    s.activity = RadioActivity::CS_TONE;
    s.freq_mhz = BASE_FREQ_MHZ + *cs_channel_;
    s.channel = *cs_channel_;
    return s;
  }
  // Every TONE bit must be set.
  if ((mode_cntl_ & mode_cntl::TONE) == mode_cntl::TONE) {
    s.activity = RadioActivity::CARRIER;
    s.freq_mhz = BASE_FREQ_MHZ + static_cast<int>((mode_cntl_ >> mode_cntl::FREQ_SHIFT) & mode_cntl::FREQ_MASK);
  } else if (test_) {
    const bool tx = test_->params.transmit;
    s.activity = tx ? RadioActivity::TX_TEST : RadioActivity::RX_TEST;
    s.freq_mhz = test_freq_mhz(*test_);
    s.phy = test_->params.phy;
    s.infinite = tx ? tx_infinite() : rx_infinite();
    s.packets = packets_so_far(*test_, now);
  } else {
    // Idle leaves the default state and skips the channel calculation.
    return s;
  }
  const int offset = s.freq_mhz - BASE_FREQ_MHZ;
  // An odd offset has no channel and reads -1.
  s.channel = offset % 2 == 0 ? offset / 2 : -1;
  return s;
}

std::string RadioModel::describe(double now) {
  const RadioState s = state(now);
  char buf[160];
  switch (s.activity) {
    case RadioActivity::IDLE:
      return "radio idle";
    case RadioActivity::TX_TEST:
    case RadioActivity::RX_TEST: {
      const bool tx = s.activity == RadioActivity::TX_TEST;
      std::string line = std::string(tx ? "TX test " : "RX test ") + channel_label(s.freq_mhz) + " " +
                         phy_name(s.phy, tx);
      if (s.infinite) return line + ", infinite";
      std::snprintf(buf, sizeof buf, ", %u packets%s", s.packets, tx ? "" : " received");
      return line + buf;
    }
    case RadioActivity::CARRIER:
    case RadioActivity::CS_TONE: {
      const char* what = s.activity == RadioActivity::CARRIER ? "carrier"
                         : cs_unsync_                         ? "CS tone (unsync)"
                                                              : "CS tone";
      const std::string where = s.activity == RadioActivity::CARRIER ? channel_label(s.freq_mhz)
                                                                     : "ch " + std::to_string(s.channel);
      // Taking a meter reading draws noise, which is why describe is not const.
      std::snprintf(buf, sizeof buf, "%s %s (%d MHz), cap 0x%02X, meter reads %+ld Hz", what, where.c_str(),
                    s.freq_mhz, xtal_cap_, meter_reading_hz(now));
      return buf;
    }
  }
  return {};
}

// The chip index identifies this radio in every call to the air.
void RadioModel::attach_air(SharedAir* air, int chip) {
  air_ = air;
  air_chip_ = chip;
}

void RadioModel::reset(double now) {
  // The air is told the test has ended before it is dropped. The crystal trim, the random source
  // and the air attachment survive a reset.
  if (air_ && test_ && test_->params.transmit) air_->end_tx(air_chip_, now);
  if (air_ && test_ && !test_->params.transmit) air_->end_rx(air_chip_);
  test_.reset();
  last_tx_packets_ = 0;
  cs_channel_.reset();
  dtm_interval_slots_ = 0;
  mode_cntl_ = 0;
  rftestcntl_ = 0;
  lc_rft_ctrl0_ = 0;
}

}  // namespace chipsim
