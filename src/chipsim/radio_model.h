#pragma once
// The radio as the engine reaches it: LE direct test mode with packet counts that grow with
// time, the mode register's tone and channel fields, RSSI and frequency-offset readings with
// noise, and a carrier whose offset follows the 16 MHz crystal trim. Not thread-safe: the chip
// model serialises every call.
#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace chipsim {

class SharedAir;

enum class RadioActivity { IDLE, TX_TEST, RX_TEST, CARRIER, CS_TONE };

struct LeTestParams {
  bool transmit = true;
  int channel = 0;  // BLE channel index
  int phy = 1;      // 1 LE 1M, 2 LE 2M, 3 LE Coded (S=8), 4 LE Coded S=2
  int pkt_len = 37;
  int pkt_type = 0;
  std::optional<int> power_dbm;
};

struct RadioState {
  RadioActivity activity = RadioActivity::IDLE;
  int freq_mhz = 0;   // 0 when idle
  int channel = -1;   // BLE channel index, the CS channel index for CS_TONE; -1 off the BLE grid
  int phy = 0;        // LE tests only
  bool infinite = false;
  uint32_t packets = 0;  // sent (TX) or received (RX) by the running test
};

struct RadioConfig {
  int xtal_best_cap = 0x13;           // trim value that puts the carrier on frequency
  bool cap_raises_frequency = false;  // true for the 8-bit trims of the later families
  uint32_t seed = 1;
};

// Mode register fields: bits 13-19 the frequency in MHz above 2402 (a BLE index shifted by 14
// lands there too), bit 20 makes LE tests use that frequency, bit 4 with bits 0-3 a power index.
namespace mode_cntl {
inline constexpr uint32_t TONE = 0x6600000;
inline constexpr uint32_t CHANNEL_OVERRIDE = 0x100000;
inline constexpr int FREQ_SHIFT = 13;
inline constexpr uint32_t FREQ_MASK = 0x7F;
inline constexpr uint32_t POWER_OVERRIDE = 0x10;
// What the chip writes for a continuous wave on a BLE channel.
inline constexpr uint32_t carrier_on(int ble_channel) {
  return TONE | CHANNEL_OVERRIDE | (static_cast<uint32_t>(ble_channel) << 14);
}
}  // namespace mode_cntl

class RadioModel {
 public:
  explicit RadioModel(RadioConfig config);

  // LE direct test mode. start_test gives an HCI status (busy: command disallowed); end_test
  // gives the received-packet count (0 after a transmitter test), nullopt when no test runs.
  uint8_t start_test(const LeTestParams& params, double now);
  std::optional<uint16_t> end_test(double now);
  uint32_t tx_packet_count(double now) const;  // running test, else the last one
  void set_dtm_interval_slots(int slots);      // 0: the standard spacing

  // Channel-sounding mode-2 tone; a new start retunes a running one.
  void start_cs_tone(int cs_channel);
  bool end_cs_tone();
  void set_cs_unsync(bool enable) { cs_unsync_ = enable; }

  uint32_t mode_cntl() const { return mode_cntl_; }
  void set_mode_cntl(uint32_t value) { mode_cntl_ = value; }
  uint32_t rftestcntl() const { return rftestcntl_; }
  void set_rftestcntl(uint32_t value) { rftestcntl_ = value; }
  uint32_t lc_rft_ctrl0() const { return lc_rft_ctrl0_; }
  void set_lc_rft_ctrl0(uint32_t value) { lc_rft_ctrl0_ = value; }
  uint8_t xtal_cap() const { return xtal_cap_; }
  void set_xtal_cap(uint8_t value) { xtal_cap_ = value; }
  // The trim's direction follows the family the host says it is talking to.
  void set_cap_raises_frequency(bool raises) { config_.cap_raises_frequency = raises; }

  uint32_t rssi_register(double now);
  uint32_t freq_offset_register(double now);
  // Offset of the carrier (or, with none, of a mid-band signal) caused by the crystal trim.
  double carrier_offset_hz(double now) const;
  // What an external frequency meter reads: the carrier offset with the meter's own noise.
  long meter_reading_hz(double now);

  RadioState state(double now) const;
  // One readable line: "TX test ch 5 LE 2M, 1234 packets"; a carrier shows what a meter reads.
  std::string describe(double now);
  // HCI Reset: ends every test and clears the radio's control registers.
  void reset(double now);
  // From now on the tests send on and listen to `air` (as chip `chip` of it) instead of a
  // reference tester; the air outlives the radio.
  void attach_air(SharedAir* air, int chip);

 private:
  struct RunningTest {
    LeTestParams params;
    double started = 0;
  };
  bool tx_infinite() const;
  bool rx_infinite() const;
  int test_freq_mhz(const RunningTest& test) const;
  uint32_t packets_so_far(const RunningTest& test, double now) const;
  double tx_interval_us(const LeTestParams& params) const;
  double crystal_ppm() const;

  RadioConfig config_;
  std::mt19937 rng_;
  std::optional<RunningTest> test_;
  uint32_t last_tx_packets_ = 0;
  std::optional<int> cs_channel_;
  bool cs_unsync_ = false;
  int dtm_interval_slots_ = 0;
  uint32_t mode_cntl_ = 0;
  uint32_t rftestcntl_ = 0;
  uint32_t lc_rft_ctrl0_ = 0;
  uint8_t xtal_cap_ = 0x10;
  SharedAir* air_ = nullptr;
  int air_chip_ = -1;
};

std::string phy_name(int phy, bool transmit);

}  // namespace chipsim
