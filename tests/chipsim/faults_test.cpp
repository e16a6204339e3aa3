// Injected faults, unsolicited events, and the port vanishing and coming back.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chip_fixture.h"
#include "co_hci/hci_pkt.h"

namespace chipsim_test {
namespace {

using chipsim::Fault;
using chipsim::FaultSpec;

// A reset command and the Command Complete event that answers it with status 0; every fault case
// is measured against these two.
const Bytes RESET{0x01, 0x03, 0x0C, 0x00};
const Bytes RESET_DONE{0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
constexpr double FAULT_DELAY_S = 0.3;  // well past SILENCE_WAIT

// Builds a fault spec. count is how many answers it shapes, delay_s is used by the delayed kinds,
// and extra carries the bytes for STRAY_BYTES.
FaultSpec fault(Fault kind, int count = 1, double delay_s = 0, Bytes extra = {}) {
  FaultSpec spec;
  spec.fault = kind;
  spec.count = count;
  spec.delay_s = delay_s;
  spec.extra = std::move(extra);
  return spec;
}

// A STATUS fault replaces the answer's status. Given an opcode, it applies only to that command,
// as in the test where a reset passes and the later 0x2096 is hit.
FaultSpec status_fault(uint8_t status, std::optional<uint16_t> opcode = std::nullopt) {
  FaultSpec spec = fault(Fault::STATUS);
  spec.status = status;
  spec.opcode = opcode;
  return spec;
}

class ChipFaults : public ChipOnPty {};

// The short answer loses its final status byte. The slow-parameters row sends the three header
// bytes at once and the rest after 0.3 s. Rows with a delayed part read it with ANSWER_WAIT,
// because 0.3 s is longer than the 150 ms SILENCE_WAIT.
TEST_F(ChipFaults, EachFaultShapesTheNextAnswers) {
  struct Case {
    std::string label;
    FaultSpec fault;
    Bytes at_once;  // what arrives straight away
    Bytes later;    // what follows after the fault's delay
  };
  const std::vector<Case> cases{
      {"no answer", fault(Fault::NO_ANSWER), {}, {}},
      {"late answer", fault(Fault::LATE_ANSWER, 1, FAULT_DELAY_S), {}, RESET_DONE},
      {"short answer", fault(Fault::SHORT_ANSWER), {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C}, {}},
      {"wrong opcode", fault(Fault::WRONG_OPCODE), {0x04, 0x0E, 0x04, 0x01, 0xFC, 0x0C, 0x00}, {}},
      {"stray bytes", fault(Fault::STRAY_BYTES, 1, 0, {0xAA, 0x04}),
       {0xAA, 0x04, 0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}, {}},
      {"slow parameters", fault(Fault::SLOW_PARAMETERS, 1, FAULT_DELAY_S), {0x04, 0x0E, 0x04},
       {0x01, 0x03, 0x0C, 0x00}},
      {"chosen status", status_fault(0x3A), {0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x3A}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    chip->inject_fault(c.fault);
    host->write(RESET);
    EXPECT_EQ(host->read_all(SILENCE_WAIT), c.at_once);
    // An empty `later` listens for SILENCE_WAIT, confirming that nothing trails the first part.
    EXPECT_EQ(host->read_all(c.later.empty() ? SILENCE_WAIT : ANSWER_WAIT), c.later);
    host->write(RESET);
    EXPECT_EQ(host->read_all(), RESET_DONE) << "a fault is used up by one answer";
  }
}

TEST_F(ChipFaults, AFaultForOneCommandLetsTheOthersPass) {
  const Bytes cs_end{0x01, 0x96, 0x20, 0x00};
  chip->inject_fault(status_fault(0x12, 0x2096));
  host->write(RESET);
  EXPECT_EQ(host->read_all(), RESET_DONE);
  // In a Command Status event the status sits before the opcode. Nothing runs, so the chip's
  // own answer would be 0x0C.
  host->write(cs_end);
  EXPECT_EQ(host->read_all(), (Bytes{0x04, 0x0F, 0x04, 0x12, 0x01, 0x96, 0x20}));
  host->write(cs_end);
  EXPECT_EQ(host->read_all(), (Bytes{0x04, 0x0F, 0x04, 0x0C, 0x01, 0x96, 0x20}));
}

// Faults are used in the order injected. The NO_ANSWER with count 2 silences two resets, then
// SHORT_ANSWER trims the third answer to six bytes. clear_faults also drops a fault that has not
// been used yet.
TEST_F(ChipFaults, FaultsApplyInOrderForTheirCountAndCanBeCleared) {
  chip->inject_fault(fault(Fault::NO_ANSWER, 2));
  chip->inject_fault(fault(Fault::SHORT_ANSWER));
  for (int i = 0; i < 2; ++i) {
    host->write(RESET);
    EXPECT_EQ(host->read_all(SILENCE_WAIT), Bytes{});
  }
  host->write(RESET);
  EXPECT_EQ(host->read_all().size(), RESET_DONE.size() - 1);

  chip->inject_fault(fault(Fault::NO_ANSWER));
  chip->clear_faults();
  host->write(RESET);
  EXPECT_EQ(host->read_all(), RESET_DONE);
}

TEST_F(ChipFaults, UnsolicitedEventGoesOutAsGiven) {
  const Bytes event{0x04, 0x3E, 0x03, 0x01, 0x02, 0x03};
  chip->send_unsolicited(event);
  EXPECT_EQ(host->read_all(), event);
}

// After unplug the link is gone: writes through the descriptor that is still open fail with EIO,
// and a new open throws. After replug the same path is a symlink again, but a fresh HostPort is
// needed.
TEST_F(ChipFaults, UnplugDropsThePortAndReplugBringsItBackBehindTheSamePath) {
  namespace fs = std::filesystem;
  const std::string path = chip->port_path();
  ASSERT_TRUE(fs::is_symlink(path));

  chip->unplug();
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_EQ(host->write_error(), EIO) << "the host's open port fails like a pulled USB adapter";
  EXPECT_THROW(HostPort{path}, std::runtime_error);

  chip->replug();
  EXPECT_TRUE(fs::is_symlink(path));
  host = std::make_unique<HostPort>(path);
  HciReset reset;
  host->exchange(reset);
  EXPECT_TRUE(reset.handled);
}

// 0xFF, 0x00 and 0x04 are discarded, and the 0x01 after them starts the reset.
TEST_F(ChipFaults, ChipResyncsOnTheNextCommandIndicatorAfterNoise) {
  host->write({0xFF, 0x00, 0x04, 0x01, 0x03, 0x0C, 0x00});
  EXPECT_EQ(host->read_all(), RESET_DONE);
}

}  // namespace
}  // namespace chipsim_test
