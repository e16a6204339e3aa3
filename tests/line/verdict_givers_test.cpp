// The operator's ticks as a slot's cycle takes them: each for its own step, none left over from
// before the cycle.
#include <gtest/gtest.h>

#include "line/verdict_givers.h"

namespace {

using chip_test::Verdict;
using chip_test::VerdictPair;
using Kind = line::VerdictAnswer::Kind;

TEST(OperatorVerdicts, TrustATickCountsOnlyForItsOwnStepAndItsOwnCycle) {
  line::OperatorVerdicts ticks;
  // Slot 1: a second click on the TX box is no RX verdict.
  ticks.give(1, VerdictPair::TX_ACTIVE, Verdict::PASS);
  ticks.give(1, VerdictPair::TX_ACTIVE, Verdict::FAIL);
  ticks.give(1, VerdictPair::RX_ACTIVE, Verdict::PASS);
  EXPECT_EQ(ticks.verdict(1, "p1", VerdictPair::TX_ACTIVE).kind, Kind::PASS);
  EXPECT_EQ(ticks.verdict(1, "p1", VerdictPair::RX_ACTIVE).kind, Kind::PASS);
  // Slot 2: a tick given while the slot was idle is gone once a cycle starts.
  ticks.give(2, VerdictPair::TX_ACTIVE, Verdict::FAIL);
  ticks.reset(2);
  ticks.give(2, VerdictPair::TX_ACTIVE, Verdict::PASS);
  EXPECT_EQ(ticks.verdict(2, "p2", VerdictPair::TX_ACTIVE).kind, Kind::PASS);
  ticks.stop(2);
  EXPECT_EQ(ticks.verdict(2, "p2", VerdictPair::RX_ACTIVE).kind, Kind::STOP);
}

}  // namespace
