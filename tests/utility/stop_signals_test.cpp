/*
 * Tests StopSignals with SIGINT, SIGTERM and SIGHUP: each raised signal becomes a stop request on
 * the object's token, the signal is remembered, and its exit status is 128 plus the signal number.
 * A second object made after the first is gone must start unstopped and watch again.
 */
#include "utility/stop_signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>

namespace {

bool wait_stopped(std::stop_token token) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // Nothing notifies this condition variable and the predicate stays false, so the wait can only
  // end early through the stop token. It returns true only when a stop was requested within 5
  // seconds.
  return woken.wait_for(lock, token, std::chrono::seconds(5), [] { return false; }) || token.stop_requested();
}

class StopSignalsTest : public testing::TestWithParam<int> {};

TEST_P(StopSignalsTest, ASignalBecomesAStopRequestAndItsExitStatus) {
  StopSignals signals;
  EXPECT_FALSE(signals.token().stop_requested());
  EXPECT_EQ(signals.signal(), 0);
  raise(GetParam());
  ASSERT_TRUE(wait_stopped(signals.token()));
  EXPECT_EQ(signals.signal(), GetParam());
  // For example, SIGTERM (15) gives 143.
  EXPECT_EQ(StopSignals::exit_status(GetParam()), 128 + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Stops, StopSignalsTest, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                           // Names each instance after its signal.
                           return std::string(info.param == SIGINT ? "SIGINT" : info.param == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });

TEST(StopSignals, AnotherObjectLaterWatchesAgain) {
  { StopSignals first; raise(SIGINT); ASSERT_TRUE(wait_stopped(first.token())); }
  StopSignals second;
  EXPECT_FALSE(second.token().stop_requested());
  raise(SIGTERM);
  ASSERT_TRUE(wait_stopped(second.token()));
  EXPECT_EQ(second.signal(), SIGTERM);
}

}  // namespace
