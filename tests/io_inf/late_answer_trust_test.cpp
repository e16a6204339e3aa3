// A chip busy for longer than a time-out (a long flash erase, a stalled adapter) answers late, and
// in order: the late answer to a read must never become the value of a later read with the same
// opcode, however long after the time-out that read comes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "support/sim_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t FIRST_ADDR = 0x20000100;
constexpr int64_t SECOND_ADDR = 0x20000104;
constexpr uint32_t FIRST_VALUE = 0x11111111;
constexpr uint32_t SECOND_VALUE = 0x22222222;

// The engine's time-out, long against the machine's hiccups; the gaps keep the ratios of the
// case that showed the fault (the next read 3.5 s after a 3 s time-out, the chip back 0.5 s later).
constexpr double TIMEOUT_S = 1.0;
constexpr auto NEXT_READ_AFTER = std::chrono::duration<double>(TIMEOUT_S * 1.2);
constexpr auto RESUMED_AFTER = std::chrono::duration<double>(TIMEOUT_S * 0.2);

struct Stall {
  const char* name;
  bool resumed_while_the_next_read_waits;
  std::optional<uint32_t> next_read;  // what the next read gives: its own value or a failure
};

void PrintTo(const Stall& stall, std::ostream* out) { *out << stall.name; }

class StalledChipTrust : public SimFixture, public ::testing::WithParamInterface<Stall> {};

TEST_P(StalledChipTrust, ALateAnswerNeverBecomesALaterReading) {
  shell->timings.hci_timeout_s = TIMEOUT_S;
  ASSERT_TRUE(shell->memory_write(FIRST_ADDR, FIRST_VALUE));
  ASSERT_TRUE(shell->memory_write(SECOND_ADDR, SECOND_VALUE));
  chip->stall();
  EXPECT_EQ(shell->try_memory_read(FIRST_ADDR), std::nullopt);
  std::this_thread::sleep_for(NEXT_READ_AFTER);

  const auto started = std::chrono::steady_clock::now();
  auto next = std::async(std::launch::async, [&] { return shell->try_memory_read(SECOND_ADDR); });
  if (GetParam().resumed_while_the_next_read_waits) {
    std::this_thread::sleep_for(RESUMED_AFTER);
    chip->resume();
  }
  EXPECT_EQ(next.get(), GetParam().next_read);
  // A failure comes within the read's own time-out (its barrier's), not after some longer wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::duration<double>(TIMEOUT_S * 2.5));
  chip->resume();
  EXPECT_EQ(shell->try_memory_read(SECOND_ADDR), SECOND_VALUE);
  EXPECT_EQ(shell->try_memory_read(FIRST_ADDR), FIRST_VALUE);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, StalledChipTrust,
    ::testing::Values(Stall{"ResumedWhileTheNextReadWaits", true, SECOND_VALUE},
                      Stall{"BusyForLongerThanTwoTimeOuts", false, std::nullopt}),
    [](const ::testing::TestParamInfo<Stall>& info) { return std::string(info.param.name); });

}  // namespace
