#include "io_inf/hci_framer.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
constexpr milliseconds READ_TIMEOUT{100};

// Bytes arriving `at_ms` after the start; no bytes means the framer's timer fired then.
struct Step {
  int at_ms;
  Bytes bytes;
};

struct FramerCase {
  std::string name;
  std::vector<Step> steps;
  std::vector<Bytes> packets;
};

// Test logs name the case rather than dumping its bytes.
void PrintTo(const FramerCase& c, std::ostream* out) { *out << c.name; }

std::vector<Bytes> run(const std::vector<Step>& steps) {
  HciFramer framer(READ_TIMEOUT);
  const auto start = HciFramer::Clock::time_point{};
  std::vector<Bytes> packets;
  for (const Step& step : steps) {
    const auto now = start + milliseconds(step.at_ms);
    if (step.bytes.empty()) {
      if (auto packet = framer.expire(now)) packets.push_back(*packet);
      continue;
    }
    for (auto& packet : framer.feed(step.bytes, now)) packets.push_back(packet);
  }
  return packets;
}

const Bytes RESET_ANSWER{0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};

class FramerTable : public ::testing::TestWithParam<FramerCase> {};

TEST_P(FramerTable, FramesAsTheLinkIsRead) { EXPECT_EQ(run(GetParam().steps), GetParam().packets); }

INSTANTIATE_TEST_SUITE_P(
    Cases, FramerTable,
    ::testing::Values(
        FramerCase{"WholeEvent", {{0, RESET_ANSWER}}, {RESET_ANSWER}},
        FramerCase{"SplitWithinTimeout", {{0, {0x04, 0x0E}}, {90, {0x04, 0x01}}, {150, {0x03, 0x0C, 0x00}}}, {RESET_ANSWER}},
        FramerCase{"TwoEventsInOneChunk",
                   {{0, {0x04, 0x0E, 0x01, 0xAA, 0x04, 0x0F, 0x00}}},
                   {{0x04, 0x0E, 0x01, 0xAA}, {0x04, 0x0F, 0x00}}},
        FramerCase{"LengthZeroIsThreeBytes", {{0, {0x04, 0x0E, 0x00}}}, {{0x04, 0x0E, 0x00}}},
        // The stray byte is the indicator, 04 the event code, 0E the length: the rest is short.
        FramerCase{"StrayByteTakenAsIndicator",
                   {{0, {0xFF}}, {0, RESET_ANSWER}, {100, {}}},
                   {{0xFF, 0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}}},
        // Parameters get one time-out in all: later bytes start a new packet, whose header stalls.
        FramerCase{"SlowParametersGiveShortPacket",
                   {{0, {0x04, 0x0E, 0x04}}, {60, {0x01, 0x03}}, {100, {}}, {150, {0x0C, 0x00}}, {250, {}}},
                   {{0x04, 0x0E, 0x04, 0x01, 0x03}}},
        FramerCase{"LateBytesApplyTheDeadlineFirst",
                   {{0, {0x04, 0x0E, 0x04, 0x01}}, {101, {0x04, 0x0E, 0x00}}},
                   {{0x04, 0x0E, 0x04, 0x01}, {0x04, 0x0E, 0x00}}},
        FramerCase{"NoParametersByDeadline", {{0, {0x04, 0x0E, 0x04}}, {100, {}}}, {{0x04, 0x0E, 0x04}}},
        FramerCase{"StalledHeaderIsDropped", {{0, {0x04, 0x0E}}, {100, {}}, {200, RESET_ANSWER}}, {RESET_ANSWER}},
        // Each header byte waits one time-out after the byte before it.
        FramerCase{"HeaderWaitRestartsPerByte", {{0, {0x04}}, {90, {0x0E}}, {180, {0x04}}, {260, {0x01, 0x03, 0x0C, 0x00}}}, {RESET_ANSWER}},
        FramerCase{"EarlyTimerChangesNothing", {{0, {0x04, 0x0E, 0x04}}, {99, {}}, {99, {0x01, 0x03, 0x0C, 0x00}}}, {RESET_ANSWER}}),
    [](const auto& info) { return info.param.name; });

TEST(HciFramer, DeadlineFollowsTheStage) {
  HciFramer framer(READ_TIMEOUT);
  const auto t0 = HciFramer::Clock::now();
  EXPECT_FALSE(framer.deadline());
  framer.feed({0x04, 0x0E, 0x04}, t0);
  EXPECT_EQ(framer.deadline(), t0 + READ_TIMEOUT);
  framer.feed({0x01}, t0 + milliseconds(50));  // parameters do not extend it
  EXPECT_EQ(framer.deadline(), t0 + READ_TIMEOUT);
  framer.reset();
  EXPECT_TRUE(framer.idle());
  EXPECT_FALSE(framer.deadline());
  // A changed time-out applies to the next wait.
  framer.set_read_timeout(milliseconds(700));
  framer.feed({0x04}, t0);
  EXPECT_EQ(framer.deadline(), t0 + milliseconds(700));
}

}  // namespace
