// The worker against the virtual chip while the chip is unplugged and replugged over and over,
// with commands in flight from two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "chipsim/virtual_chip.h"
#include "co_hci/hci_errors.h"
#include "co_hci/hci_pkt.h"
#include "io_inf/hci_uart_worker.h"

namespace {

using namespace std::chrono_literals;

// 100 cycles of 2 ms unplugged and 15 ms plugged keep the senders' commands meeting unplugs for at
// least 1.7 s.
constexpr int PLUG_CYCLES = 100;
constexpr double COMMAND_TIMEOUT_S = 0.2;
constexpr auto UNPLUGGED_FOR = 2ms;
constexpr auto PLUGGED_FOR = 15ms;
constexpr auto RECONNECT_WAIT = 5s;

struct Outcome {
  int answered = 0;
  int timed_out = 0;
  std::string unexpected;  // any other failure
};

// Sends read commands until stop is set, counting answers and time-outs. A time-out whose text
// differs from the first-attempt message is kept as unexpected but still counted. Any other
// exception is kept and ends the loop at once.
Outcome send_until(HciUartWorker& worker, const std::atomic<bool>& stop, int64_t addr) {
  Outcome outcome;
  while (!stop) {
    HciReadMemory read(addr);
    try {
      worker.execute_hci_task(&read, COMMAND_TIMEOUT_S, 0, 0);
      ++outcome.answered;
    } catch (const HciTimeoutError& e) {
      if (std::string(e.what()) != "HCI task timed out for attempt 1") outcome.unexpected = e.what();
      ++outcome.timed_out;
    } catch (const std::exception& e) {
      outcome.unexpected = e.what();
      return outcome;
    }
  }
  return outcome;
}

TEST(WorkerSoak, SurvivesRepeatedUnplugWithCommandsInFlight) {
  chipsim::VirtualChip chip;
  chip.start();
  TransportTimings timings;
  // Read time-outs equal the command time-out, and reconnection is retried every 10 ms with no
  // settling pause, so each replug is picked up quickly.
  timings.read_timeout_s = COMMAND_TIMEOUT_S;
  timings.reopen_read_timeout_s = COMMAND_TIMEOUT_S;
  timings.reconnect_interval_s = 0.01;
  timings.open_settle_s = 0;
  HciUartWorker worker(chip.port_path(), 115200, true, timings);
  worker.start();

  std::atomic<bool> stop{false};
  // Two senders, each with its own address, keep commands in flight from two threads at once.
  auto first = std::async(std::launch::async, [&] { return send_until(worker, stop, 0x20000000); });
  auto second = std::async(std::launch::async, [&] { return send_until(worker, stop, 0x20000010); });
  for (int cycle = 0; cycle < PLUG_CYCLES; ++cycle) {
    chip.unplug();
    std::this_thread::sleep_for(UNPLUGGED_FOR);
    chip.replug();
    std::this_thread::sleep_for(PLUGGED_FOR);
  }
  stop = true;
  for (auto* future : {&first, &second}) {
    const Outcome outcome = future->get();
    EXPECT_EQ(outcome.unexpected, "");
    EXPECT_GT(outcome.answered, 0);
  }

  // After the last replug the worker may still be reconnecting. The port is polled every 10 ms for
  // up to 5 s, and only then must a reset succeed with status 0.
  const auto deadline = std::chrono::steady_clock::now() + RECONNECT_WAIT;
  while (!worker.com_is_open() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(worker.com_is_open());
  HciReset reset;
  EXPECT_NO_THROW(worker.execute_hci_task(&reset, COMMAND_TIMEOUT_S, 10, 0.01));
  EXPECT_EQ(reset.status, 0);
}

}  // namespace
