#pragma once
// A simulated air shared by virtual chips: the packets one chip's transmitter test sends, a
// receiver test of another chip on the same frequency and PHY hears, each lost with the loss of
// that channel. Which packets are lost follows from a seed, so a run repeats. The chips on one air
// share its clock. Thread-safe: each chip serves its port on a thread of its own.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "chipsim/sim_clock.h"
#include "co_hci/ble_channels.h"

namespace chipsim {

inline constexpr int AIR_CHANNELS = BLE_CHANNELS;
using ChannelLoss = std::array<double, AIR_CHANNELS>;  // share of packets lost, 0 to 1

// A clean band (a little loss everywhere) with a 2.4 GHz Wi-Fi channel 6 (2437 MHz, 20 MHz
// wide) on top: the BLE channels under it lose most near its centre.
ChannelLoss wifi_overlap_loss();

struct AirConfig {
  ChannelLoss loss = wifi_overlap_loss();
  uint32_t seed = 1;
  double time_scale = 1.0;
};

class SharedAir {
 public:
  explicit SharedAir(AirConfig config = {});

  double now() const;
  void advance(double seconds);
  // The losses from now on repeat those after any other reseed with the same seed.
  void reseed(uint32_t seed);
  // A number for a chip that joins; its own transmissions are never heard by itself.
  int join();

  void begin_tx(int chip, int freq_mhz, int phy, double interval_us, double now);
  void end_tx(int chip, double now);
  void begin_rx(int chip, double now);
  // Ends the chip's receiver test without counting (a reset).
  void end_rx(int chip);
  // Ends the receiver test: the packets of other chips on the frequency and PHY that ended
  // between the receiver's start and now, each kept with the channel's odds.
  uint32_t receive(int chip, int freq_mhz, int rx_phy, double now);
  // What the running receiver test has heard so far, before any loss (for readouts).
  uint32_t heard_so_far(int chip, int freq_mhz, int rx_phy, double now) const;

 private:
  struct Transmission {
    int chip;
    int freq_mhz;
    int phy;
    double interval_us;
    double start;
    double end;  // infinity while it runs
  };
  struct PacketRange {
    uint32_t first, end;  // packet numbers of one transmission, counted from its start
  };
  std::vector<PacketRange> heard(int chip, int freq_mhz, int rx_phy, double from, double to) const;
  void forget_unheard();

  mutable std::mutex mutex_;
  AirConfig config_;
  SimClock clock_;
  std::vector<Transmission> transmissions_;
  std::map<int, double> receivers_;  // chip, start of its running receiver test
  int chips_ = 0;
};

}  // namespace chipsim
