// The radio behind the registers, driven through the chip model with a clock that only moves
// when the test says so.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "chipsim/chip_model.h"
#include "co_hci/hci_pkt.h"
#include "quorvel_hw/cmsdk.h"

namespace {

using chipsim::ChipConfig;
using chipsim::ChipModel;
using chipsim::RadioActivity;

// Time scale 0 stops the model's clock from following real time, so only advance_clock moves it;
// the family defaults to UNKNOWN.
ChipConfig still_clock(ChipFamily family = ChipFamily::UNKNOWN) {
  ChipConfig c;
  c.time_scale = 0;
  c.family = family;
  return c;
}

// Hands the command to the model and its answer back to the command, as the link would.
template <class Command, class... Args>
std::unique_ptr<Command> run(ChipModel& chip, Args... args) {
  // The arguments are copied into the command's constructor, and the returned object keeps its
  // parsed result fields for the caller to read.
  auto command = std::make_unique<Command>(args...);
  auto handled = chip.handle_command(command->pack_cmd());
  // With no answer the command stays unhandled and the expectation below fails, printing the
  // model's note. The command is still returned, so the test goes on.
  if (handled.answer) command->handle_response(handled.answer->packet);
  EXPECT_TRUE(command->handled) << handled.note;
  return command;
}

// Takes the low 13 bits as two's complement, in steps of 1e6/4096, about 244 Hz. For example,
// 0x0010 gives 16 steps, 3906.25 Hz. 0x1FFF has bit 0x1000 set, so it gives 8191 - 8192 = -1 step,
// about -244 Hz.
double decode_freq_register(uint32_t value) {
  int raw = static_cast<int>(value & 0x1FFF);
  if (raw & 0x1000) raw -= 0x2000;
  return raw * 1e6 / 4096;
}

TEST(ChipRadio, TransmitterPacketCountFollowsThePacketInterval) {
  struct Case {
    std::string label;
    int phy, len, interval_slots;
    uint32_t in_two_seconds;
  };
  // Each count is two seconds over the packet interval, rounded down. One 625 us slot gives 3200,
  // four slots 800, three slots 1066 (from 1066.7) and six slots 533. The vendor interval of 5
  // slots, 3125 us, gives 640.
  const std::vector<Case> cases{
      {"1M, 37 bytes: one slot", 1, 37, 0, 3200},
      {"1M, 255 bytes: four slots", 1, 255, 0, 800},
      {"2M, 255 bytes: three slots", 2, 255, 0, 1066},
      {"coded S=8, 37 bytes: six slots", 3, 37, 0, 533},
      {"coded S=2, 37 bytes: three slots", 4, 37, 0, 1066},
      {"1M, 37 bytes, vendor interval of 5 slots", 1, 37, 5, 640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChipModel chip(still_clock());
    // An interval of 0 sends no vendor command, so the model keeps the interval it derives from
    // the PHY and the length.
    if (c.interval_slots) run<HciSetDtmPktInterval>(chip, c.interval_slots);
    run<HciTxTest>(chip, 7, c.len, 0, c.phy);
    chip.advance_clock(2.0);
    EXPECT_EQ(run<HciDbgRegRead>(chip, chipsim::ble_reg::TX_PKT_CNT)->reg_data, c.in_two_seconds);
    EXPECT_EQ(chip.radio_state().packets, c.in_two_seconds);

    run<HciLeTestEnd>(chip);
    chip.advance_clock(1.0);
    EXPECT_EQ(run<HciGetTxNopTibro>(chip)->tx_nop, c.in_two_seconds) << "the count stays after the test ends";
  }
}

TEST(ChipRadio, ReceiverCountsTheReferenceTransmitterWithASmallLossThatDependsOnTheChannel) {
  std::vector<int> received;
  for (int channel : {0, 1, 2}) {
    ChipModel chip(still_clock());
    run<HciRxTest>(chip, channel, 1);
    chip.advance_clock(10.0);  // 16000 packets of 37 bytes on LE 1M
    received.push_back(run<HciLeTestEnd>(chip)->num_pkt_recv);
    EXPECT_GT(received.back(), 16000 * 0.99);
    EXPECT_LT(received.back(), 16000);
  }
  // This fails only if all three channels received the same count, so it checks that the loss
  // differs by channel.
  EXPECT_FALSE(received[0] == received[1] && received[1] == received[2]);
}

TEST(ChipRadio, EngineRegisterWritesSelectTheRadioMode) {
  struct Case {
    std::string label;
    std::function<void(ChipModel&)> steps;
    RadioActivity activity;
    int freq_mhz;
    bool infinite = false;
  };
  // LE test channels are expected at 2402 + 2k MHz, so 5 is 2412 and 19 is 2440. The
  // channel-sounding rows use 1 MHz steps from 2402, so 40 is 2442 and 41 is 2443.
  const std::vector<Case> cases{
      {"single tone, VALLEN mode register", [](ChipModel& c) { run<HciWriteDbgMemory>(c, CMSDK_MODE_CNTL_VALLEN, 0x6714013); },
       RadioActivity::CARRIER, 2412},
      {"single tone, TIBRO_1X 32-bit register write",
       [](ChipModel& c) { run<HciDbgRegWrite>(c, CMSDK_MODE_CNTL_TIBRO_20, 0x6728000, true); }, RadioActivity::CARRIER, 2422},
      {"continuous wave command", [](ChipModel& c) { run<HciTxCwModeControl>(c, 19); }, RadioActivity::CARRIER, 2440},
      {"carrier ended by clearing the mode register",
       [](ChipModel& c) {
         run<HciTxCwModeControl>(c, 19);
         // Clearing the mode register ends a carrier that was started by the command, leaving the
         // radio idle at frequency 0.
         run<HciWriteDbgMemory>(c, CMSDK_MODE_CNTL_MORVA_20, 0);
       },
       RadioActivity::IDLE, 0},
      {"infinite TX by RFTESTCNTL",
       [](ChipModel& c) {
         run<HciTxTest>(c, 5, 255, 0, 1);
         run<HciDbgRegWrite>(c, chipsim::ble_reg::RFTESTCNTL, 0x8000);
       },
       RadioActivity::TX_TEST, 2412, true},
      {"infinite TX pattern written before the start",
       [](ChipModel& c) {
         run<HciWriteDbgMemory>(c, 0x401200CC, 0x001A);
         run<HciTxTestV4>(c, 5, 255, 3, 1, 0);
       },
       RadioActivity::TX_TEST, 2412, true},
      {"infinite RX on the 32-bit families",
       [](ChipModel& c) {
         run<HciRxTest>(c, 5, 1);
         run<HciDbgRegWrite>(c, 0x401200CC, 4, true);
       },
       RadioActivity::RX_TEST, 2412, true},
      {"channel-sounding FCC: the mode register's 1 MHz channel overrides the trigger's channel 0",
       [](ChipModel& c) {
         // This is 41 shifted to bit 13, with bit 0x100000 also set. The expected 2443 MHz is 2402
         // + 41, not the 2402 MHz of channel 0 from the transmitter test that follows.
         run<HciDbgRegWrite>(c, CMSDK_MODE_CNTL_TIBRO_20, (41 << 13) | 0x100000, true);
         run<HciTxTest>(c, 0, 255, 0, 1);
       },
       RadioActivity::TX_TEST, 2443},
      {"channel-sounding tone", [](ChipModel& c) { run<HciCsHopTx>(c, 40); }, RadioActivity::CS_TONE, 2442},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChipModel chip(still_clock());
    c.steps(chip);
    const auto state = chip.radio_state();
    EXPECT_EQ(state.activity, c.activity);
    EXPECT_EQ(state.freq_mhz, c.freq_mhz);
    EXPECT_EQ(state.infinite, c.infinite);
  }
}

TEST(ChipRadio, HciResetEndsEveryTestAndClearsTheRadioRegisters) {
  ChipModel chip(still_clock());
  run<HciRxTest>(chip, 5, 1);
  run<HciDbgRegWrite>(chip, chipsim::ble_reg::RFTESTCNTL, 0x80000000);
  run<HciDbgRegWrite>(chip, CMSDK_MODE_CNTL_TIBRO_20, 0x6728000, true);
  run<HciSetXtalCapValue>(chip, 0x15);

  // The reset must stop the RX test and zero the mode and RFTESTCNTL registers, but keep the
  // crystal trim that was set before it.
  run<HciReset>(chip);
  EXPECT_EQ(chip.radio_state().activity, RadioActivity::IDLE);
  EXPECT_EQ(chip.read_word(CMSDK_MODE_CNTL_TIBRO_20), 0u);
  EXPECT_EQ(chip.read_ble_reg(chipsim::ble_reg::RFTESTCNTL), 0u);
  // HciStatusError names 0x0C Command Disallowed: after the reset there is no test left to end.
  EXPECT_EQ(run<HciLeTestEnd>(chip)->status, 0x0C);
  EXPECT_EQ(chip.xtal_cap(), 0x15) << "the crystal trim is not a test setting";
}

TEST(ChipRadio, RssiRegisterIsHigherWhileAReceiverTestRuns) {
  ChipModel chip(still_clock());
  auto mean_rssi = [&] {
    double sum = 0;
    // Only the low byte is the reading, and subtracting 256 makes it a negative dBm value. For
    // example, a byte of 0xC4 (196) is -60 dBm.
    for (int i = 0; i < 20; ++i) sum += run<HciReadDbgMemory>(chip, CMSDK_RSSI_VAL_MORVA_20)->memory_val & 0xFF;
    return sum / 20 - 256;  // dBm
  };
  const double idle = mean_rssi();
  run<HciRxTest>(chip, 5, 1);
  const double receiving = mean_rssi();
  EXPECT_GT(idle, -100);
  EXPECT_LT(receiving, -30);
  EXPECT_GT(receiving, idle + 10);
}

TEST(ChipRadio, FrequencyOffsetRegisterHoldsTheCarrierOffsetIn13BitTwosComplement) {
  for (int cap : {0x13 - 4, 0x13 + 4}) {
    SCOPED_TRACE(cap);
    ChipModel chip(still_clock());
    run<HciSetXtalCapValue>(chip, cap);
    run<HciTxCwModeControl>(chip, 19);
    const double offset = chip.carrier_offset_hz();
    EXPECT_GT(std::abs(offset), 5000);
    const uint32_t reg = run<HciReadDbgMemory>(chip, CMSDK_FREQ_OFFSET_TIBRO_20)->memory_val;
    EXPECT_NEAR(decode_freq_register(reg), offset, 2000);
    if (offset < 0) {
      // 0x7FFFF is 19 one bits, so every bit from 13 to 31 repeats the sign.
      EXPECT_EQ(reg >> 13, 0x7FFFFu) << "sign-extended above the 13 bits";
    }
  }
}

// A calibration by binary search over the trim, reading the offset as a meter would.
TEST(ChipRadio, CarrierOffsetConvergesToZeroAtTheBestTrim) {
  struct Case {
    ChipFamily family;
    int steps;
    bool remove_bit_when_positive;  // the 8-bit trims raise the frequency with the value
  };
  // The UNKNOWN and VALLEN trims have 5 bits (0 to 31); the TIBRO_1X and MORVA_20 trims have 8
  // bits (0 to 255).
  for (const auto& c : {Case{ChipFamily::UNKNOWN, 5, false}, Case{ChipFamily::VALLEN, 5, false},
                        Case{ChipFamily::TIBRO_1X, 8, true}, Case{ChipFamily::MORVA_20, 8, true}}) {
    SCOPED_TRACE(chip_family_name(c.family));
    ChipModel chip(still_clock(c.family));
    run<HciTxCwModeControl>(chip, 19);
    int value = 0;
    // Sets each bit from the top and removes it again when the offset shows the trim overshot. For
    // the 5-bit direction, an offset that is monotonic and zero at 19 (10011b) goes: 16 kept, 24
    // removed, 20 removed, 18 kept, 19 kept.
    for (int bit = c.steps - 1; bit >= 0; --bit) {
      value += 1 << bit;
      run<HciSetXtalCapValue>(chip, value);
      const double delta = chip.carrier_offset_hz();
      if (c.remove_bit_when_positive ? delta > 0 : delta < 0) value -= 1 << bit;
    }
    // The loop's last set may have been a bit it then removed, so the chosen value is set again
    // before measuring.
    run<HciSetXtalCapValue>(chip, value);
    EXPECT_EQ(value, 0x13);
    EXPECT_LT(std::abs(chip.carrier_offset_hz()), 1000);
  }
}

}  // namespace
