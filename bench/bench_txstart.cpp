// What a duty-cycle TX start and its stop cost end to end against the virtual chip, next to the
// bare pseudo-terminal round trip of one register read. The engine should add nothing but the
// exchanges its procedure prescribes (its fixed waits are set to zero here), so the time per
// exchange should stay close to the bare round trip.
//
// Counters: exchanges per start and per stop (from the chip's journal), microseconds per
// exchange, and its ratio to the bare round trip and to one register read through the engine,
// both measured first in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "app_cmds/app_shell.h"
#include "bench_support.h"
#include "chipsim/virtual_chip.h"
#include "co_hci/hci_pkt.h"
#include "quorvel_hw/cmsdk.h"

namespace {

using bench::open_raw;
using bench::QuietErrorStream;
using Clock = std::chrono::steady_clock;

constexpr size_t READ_ANSWER_LEN = 12;  // Command Complete of a debug memory read
double bare_us_per_exchange = 0;        // set by the first benchmark, read by the others
double single_us_per_exchange = 0;      // one register read through the engine and transport

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

TransportTimings quick_transport() {
  TransportTimings t;
  t.open_settle_s = 0;
  return t;
}

app_cmds::EngineTimings no_fixed_waits() {
  app_cmds::EngineTimings t;
  t.reset_settle_s = 0;  // the fixed wait is the procedure's, not the engine's overhead
  return t;
}

void report_ratios(benchmark::State& state, double us_per_exchange) {
  state.counters["us_per_exchange"] = us_per_exchange;
  if (bare_us_per_exchange > 0) state.counters["ratio_to_bare"] = us_per_exchange / bare_us_per_exchange;
  if (single_us_per_exchange > 0) state.counters["ratio_to_single"] = us_per_exchange / single_us_per_exchange;
}

void round_trip(int fd, const Bytes& command) {
  if (write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size()))
    throw std::runtime_error("short write");
  uint8_t answer[READ_ANSWER_LEN];
  bench::read_exactly(fd, answer, READ_ANSWER_LEN);
}

void BM_BarePtyRoundTrip(benchmark::State& state) {
  chipsim::VirtualChip chip;
  chip.start();
  const int fd = open_raw(chip.port_path());
  const Bytes command = HciReadDbgMemory(cmsdk_addr(ChipFamily::TIBRO_1X, CmsdkModuleIdx::RSSI_VAL)).pack_cmd();
  round_trip(fd, command);  // warm-up

  int64_t exchanges = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    round_trip(fd, command);
    ++exchanges;
  }
  bare_us_per_exchange = micros_since(start) / static_cast<double>(exchanges);
  close(fd);
  state.counters["us_per_exchange"] = bare_us_per_exchange;
}

// The same read as the bare round trip, through the command object, the transport and the
// engine's wrapper: the cost of one exchange on its own.
void BM_EngineRegisterRead(benchmark::State& state) {
  chipsim::VirtualChip chip;
  chip.start();
  QuietErrorStream quiet;
  app_cmds::AppShell shell(chip.port_path(), 115200, false, quick_transport(), no_fixed_waits());
  const uint32_t addr = cmsdk_addr(ChipFamily::TIBRO_1X, CmsdkModuleIdx::RSSI_VAL);
  shell.memory_read(addr);  // warm-up

  int64_t exchanges = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(shell.memory_read(addr));
    ++exchanges;
  }
  single_us_per_exchange = micros_since(start) / static_cast<double>(exchanges);
  report_ratios(state, single_us_per_exchange);
}

void BM_DutyTxStartStop(benchmark::State& state, ChipFamily family) {
  chipsim::VirtualChip chip;
  chip.start();
  QuietErrorStream quiet;
  app_cmds::AppShell shell(chip.port_path(), 115200, false, quick_transport(), no_fixed_waits());
  app_cmds::chip_used = family;
  shell.build_argparsers();

  // One untimed run counts what a start and a stop exchange with the chip.
  chip.clear_journal();
  if (!shell.do_txtest("--chan 5 --len 37")) state.SkipWithError("start failed");
  const size_t start_exchanges = chip.journal().size();
  shell.do_stoptx();
  const size_t stop_exchanges = chip.journal().size() - start_exchanges;
  chip.clear_journal();

  int64_t runs = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    shell.do_txtest("--chan 5 --len 37");
    shell.do_stoptx();
    ++runs;
  }
  const double total_us = micros_since(start);
  const size_t exchanges = chip.journal().size();
  if (exchanges != static_cast<size_t>(runs) * (start_exchanges + stop_exchanges))
    state.SkipWithError("exchange count changed between runs");

  state.counters["start_exchanges"] = static_cast<double>(start_exchanges);
  state.counters["stop_exchanges"] = static_cast<double>(stop_exchanges);
  report_ratios(state, total_us / static_cast<double>(exchanges));
  app_cmds::chip_used = ChipFamily::UNKNOWN;
}

}  // namespace

// Registration order is run order: the two references come first.
BENCHMARK(BM_BarePtyRoundTrip)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_EngineRegisterRead)->UseRealTime()->MinTime(0.5);
BENCHMARK_CAPTURE(BM_DutyTxStartStop, TIBRO_1X, ChipFamily::TIBRO_1X)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_DutyTxStartStop, VALLEN, ChipFamily::VALLEN)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
