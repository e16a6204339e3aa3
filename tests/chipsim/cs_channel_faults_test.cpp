// The chip's channel-sounding test commands under fault injection on a chosen channel, and what
// its trace says about each.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "chip_fixture.h"
#include "co_hci/hci_pkt.h"
#include "utility/dbg_print.h"

namespace chipsim_test {
namespace {

// A traced chip with a listener that collects trace lines. Unlike TracedChip, the listener is
// added after the chip starts and removed before it is destroyed, and traced() checks once for a
// substring anywhere in a line rather than waiting for a prefix.
class CsFccChipFaults : public ChipOnPty {
 protected:
  chipsim::ChipConfig config() const override {
    chipsim::ChipConfig c = ChipOnPty::config();
    c.trace = true;
    return c;
  }
  void SetUp() override {
    ChipOnPty::SetUp();
    listener_ = dbg::add_listener([this](int, const std::string& msg) {
      std::lock_guard lock(mutex_);
      trace_.push_back(msg);
    });
  }
  void TearDown() override {
    dbg::remove_listener(listener_);
    ChipOnPty::TearDown();
  }
  bool traced(const std::string& part) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : trace_)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> trace_;
  int listener_ = 0;
};

// Channel 30 uses the default failure and gets no answer at all. Channel 31 uses REFUSE and gets
// status 0x0C in the Command Status event. Channel 32 has no failure set. Once failures are
// cleared, channel 30 answers normally.
TEST_F(CsFccChipFaults, AChosenChannelFailsUntilCleared) {
  chip->fail_cs_test_on_channel(30);
  chip->fail_cs_test_on_channel(31, chipsim::CsChannelFailure::REFUSE);
  const Bytes ok{0x04, 0x0F, 0x04, 0x00, 0x01, 0x95, 0x20};

  host->write(HciCsHopTx(30).pack_cmd());
  EXPECT_EQ(host->read_all(SILENCE_WAIT), Bytes{});
  host->write(HciCsHopTx(31).pack_cmd());
  EXPECT_EQ(host->read_event(), (Bytes{0x04, 0x0F, 0x04, 0x0C, 0x01, 0x95, 0x20}));
  host->write(HciCsHopTx(32).pack_cmd());
  EXPECT_EQ(host->read_event(), ok);

  chip->clear_cs_channel_failures();
  host->write(HciCsHopTx(30).pack_cmd());
  EXPECT_EQ(host->read_event(), ok);
  EXPECT_EQ(chip->journal().size(), 4u);  // the silent command is in the journal all the same
}

TEST_F(CsFccChipFaults, TraceShowsTheHopChannelAndTheModeTwoSettings) {
  host->write(HciCsHopTx(40).pack_cmd());
  ASSERT_TRUE(host->read_event());
  host->write(HciCsTestMode2(41, 0xEC, 4, 2, 3).pack_cmd());
  ASSERT_TRUE(host->read_event());
  // The failure on channel 42 makes that command silent, so the only event left to read belongs to
  // the stop that follows.
  chip->fail_cs_test_on_channel(42);
  host->write(HciCsHopTx(42).pack_cmd());
  host->write(HciCsStopHopTx().pack_cmd());
  ASSERT_TRUE(host->read_event());

  // The hop start passes only a channel, so the expected line lists the settings it ran with:
  // power 0x7F and zero for T_SW, antenna config and tone extension.
  EXPECT_TRUE(traced("LE CS Test: mode 2 tone on ch 40, power 0x7F, T_SW 0x00, antenna config 0, tone extension 0 -> ok"));
  EXPECT_TRUE(traced("LE CS Test: mode 2 tone on ch 41, power 0xEC, T_SW 0x04, antenna config 2, tone extension 3, "
                     "retuned -> ok"));
  EXPECT_TRUE(traced("LE CS Test: ch 42 made to fail -> no answer"));
  EXPECT_TRUE(traced("LE CS Test End: tone off -> ok"));
}

}  // namespace
}  // namespace chipsim_test
