// The simulated air two virtual chips share for a channel sweep: who hears what, and the loss.
#include <gtest/gtest.h>

#include "chipsim/shared_air.h"

namespace {

constexpr double INTERVAL_US = 625;  // 37-byte packets on LE 1M
constexpr int CH5_MHZ = 2412;

chipsim::AirConfig air_with(double loss_on_5) {
  chipsim::AirConfig config;
  config.loss = {};
  config.loss[5] = loss_on_5;
  return config;
}

}  // namespace

TEST(SweepAir, ReceiverHearsOtherChipsOnItsFrequencyAndPhyLessTheLoss) {
  struct Case {
    const char* what;
    double loss;
    int rx_freq, tx_phy, rx_phy;
    uint32_t received;
  };
  const Case cases[] = {
      {"clean channel: every packet of the 100 ms", 0.0, CH5_MHZ, 1, 1, 160},
      {"channel lost entirely", 1.0, CH5_MHZ, 1, 1, 0},
      {"another frequency", 0.0, CH5_MHZ + 2, 1, 1, 0},
      {"another PHY", 0.0, CH5_MHZ, 2, 1, 0},
      {"coded S=2 heard by a coded receiver", 0.0, CH5_MHZ, 4, 3, 160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    chipsim::SharedAir air(air_with(c.loss));
    const int rx = air.join(), tx = air.join();
    air.begin_rx(rx, 0.0);
    air.begin_tx(tx, CH5_MHZ, c.tx_phy, INTERVAL_US, 0.0);
    air.end_tx(tx, 0.1);
    EXPECT_EQ(air.receive(rx, c.rx_freq, c.rx_phy, 0.2), c.received);
  }
}

TEST(SweepAir, HalfLossIsSeededAndNothingIsHeardTwiceOrByItsSender) {
  const auto run = [] {
    chipsim::SharedAir air(air_with(0.5));
    const int a = air.join(), b = air.join();
    air.begin_rx(a, 0.0);
    air.begin_rx(b, 0.0);
    air.begin_tx(b, CH5_MHZ, 1, INTERVAL_US, 0.0);
    air.end_tx(b, 1.0);
    const uint32_t own = air.receive(b, CH5_MHZ, 1, 1.0);
    const uint32_t first = air.receive(a, CH5_MHZ, 1, 1.0);
    air.begin_rx(a, 1.0);  // a later receiver hears nothing of the ended transmission
    const uint32_t later = air.receive(a, CH5_MHZ, 1, 2.0);
    return std::make_tuple(own, first, later);
  };
  const auto [own, first, later] = run();
  EXPECT_EQ(own, 0u);
  EXPECT_NEAR(first, 800, 100);  // 1600 sent, binomial noise of 20
  EXPECT_EQ(later, 0u);
  EXPECT_EQ(std::get<1>(run()), first);  // the same seed gives the same losses
}

TEST(SweepAirTrust, TransmissionRunningWhileNobodyListensIsHeardByALaterReceiver) {
  chipsim::SharedAir air(air_with(0.0));
  const int rx = air.join(), tx = air.join();
  air.begin_tx(tx, CH5_MHZ, 1, INTERVAL_US, 0.0);
  air.end_rx(rx);  // a reset of the receiver while nobody listens
  air.begin_rx(rx, 0.0);
  EXPECT_EQ(air.receive(rx, CH5_MHZ, 1, 0.1), 160u);
}
