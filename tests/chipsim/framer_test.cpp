/*
 * Tests the command framer on its own, with no chip or port. Chunks of bytes are fed in with a
 * timestamp, and each feed returns the packets completed so far, along with the offset in that
 * chunk where each one ended. Bytes that come before a command indicator are counted as dropped
 * and collected through take_dropped. An incomplete packet sets a deadline, and once it passes,
 * drop_stale_partial gives up on that packet and rescans the bytes behind it.
 */
#include "chipsim/command_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using chipsim::CommandFramer;
using Clock = CommandFramer::Clock;

// Keeps only the packet bytes of each framed result, so rows can compare whole packets and ignore
// offsets.
std::vector<Bytes> packets(const std::vector<CommandFramer::Framed>& framed) {
  std::vector<Bytes> out;
  for (const auto& f : framed) out.push_back(f.packet);
  return out;
}

TEST(CommandFramer, CutsPacketsWhereverTheChunksEnd) {
  struct Case {
    std::string label;
    std::vector<Bytes> chunks;
    std::vector<Bytes> expected;
    size_t dropped;
  };
  const Bytes reset{0x01, 0x03, 0x0C, 0x00};
  const Bytes cap{0x01, 0x03, 0xF8, 0x01, 0x10};
  const std::vector<Case> cases{
      {"two in one chunk", {{0x01, 0x03, 0x0C, 0x00, 0x01, 0x03, 0xF8, 0x01, 0x10}}, {reset, cap}, 0},
      {"split in the header and in the parameters", {{0x01, 0x03}, {0xF8, 0x01}, {0x10}}, {cap}, 0},
      {"noise before the indicator", {{0x00, 0xFF, 0x04, 0x01, 0x03, 0x0C, 0x00}}, {reset}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CommandFramer framer;
    std::vector<Bytes> got;
    for (const auto& chunk : c.chunks)
      for (auto& p : packets(framer.feed(chunk.data(), chunk.size(), Clock::now()))) got.push_back(p);
    EXPECT_EQ(got, c.expected);
    // In the noise row the three bytes 0x00, 0xFF and 0x04 come before the 0x01 indicator, so
    // three are counted as dropped.
    EXPECT_EQ(framer.take_dropped(), c.dropped);
    // Every row ends on a packet boundary, so no partial packet is left waiting for its deadline.
    EXPECT_FALSE(framer.partial_deadline());
  }
}

TEST(CommandFramer, ReportsWhereInTheChunkEachPacketEnded) {
  CommandFramer framer;
  const Bytes chunk{0x01, 0x03, 0x0C, 0x00, 0x01, 0x03, 0xF8, 0x01, 0x10};
  auto framed = framer.feed(chunk.data(), chunk.size(), Clock::now());
  ASSERT_EQ(framed.size(), 2u);
  // The reset is 4 bytes long, so it ends at offset 4; the 5-byte trim command behind it ends at 4
  // + 5 = 9.
  EXPECT_EQ(framed[0].end, 4u);
  EXPECT_EQ(framed[1].end, 9u);
}

TEST(CommandFramer, StalePartialPacketIsSkippedSoTheCommandBehindItIsFound) {
  CommandFramer framer;
  // A stray 0x01 turns the reset behind it into a header that claims 12 parameter bytes.
  const Bytes chunk{0x01, 0x01, 0x03, 0x0C, 0x00};
  const auto t0 = Clock::now();
  EXPECT_TRUE(framer.feed(chunk.data(), chunk.size(), t0).empty());
  ASSERT_TRUE(framer.partial_deadline());

  // At exactly t0 the partial packet is not yet stale. At t0 plus PARTIAL_PACKET_TIMEOUT it is,
  // and the rescan finds the reset that starts at the second 0x01.
  EXPECT_TRUE(framer.drop_stale_partial(t0).empty()) << "not stale yet";
  auto found = framer.drop_stale_partial(t0 + CommandFramer::PARTIAL_PACKET_TIMEOUT);
  EXPECT_EQ(packets(found), (std::vector<Bytes>{{0x01, 0x03, 0x0C, 0x00}}));
  EXPECT_FALSE(framer.partial_deadline());
}

}  // namespace
