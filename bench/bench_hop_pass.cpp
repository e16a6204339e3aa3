// One hop transmission pass over the 72 channel-sounding channels with a 10 ms pause after each,
// against the virtual chip, next to what it cannot beat: 72 x (10 ms + one bare exchange of the
// same hop command on the raw pseudo-terminal), the bare exchange measured in the same run. The
// worker should add nothing but its exchanges and its pauses.
//
// On a busy machine a 10 ms sleep alone takes longer than 10 ms, so the nominal figure lies
// below what the machine allows. The bench therefore also times a pass with no stack at all
// (the raw exchange and a plain 10 ms sleep, 72 times, on a second virtual chip), interleaved
// with the hop passes, and judges each hop pass against the no-stack pass right after it (the
// median of those ratios).
//
//   build/bench/bench_hop_pass [--passes N]
//
// The last line gives the ratio and ends with "met" or "missed" (target: at most 1.1).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app_cmds/app_shell.h"
#include "bench_support.h"
#include "chipsim/virtual_chip.h"
#include "co_hci/hci_pkt.h"
#include "cs_workers/hop_transmission.h"

namespace {

using bench::median;
using bench::micros;
using bench::open_raw;
using bench::QuietErrorStream;
using Clock = std::chrono::steady_clock;

constexpr double PAUSE_S = 0.010;
constexpr int CHANNELS = 72;
constexpr double TARGET_RATIO = 1.1;
constexpr int BARE_EXCHANGES = 300;
constexpr size_t COMMAND_STATUS_LEN = 7;
constexpr int DEFAULT_PASSES = 7;

// The hop command written and its Command Status read back on the raw port: no stack at all.
class RawPort {
 public:
  explicit RawPort(const std::string& path) : fd_(open_raw(path)), command_(HciCsHopTx(2).pack_cmd()) {}
  ~RawPort() { close(fd_); }

  void exchange() {
    if (write(fd_, command_.data(), command_.size()) != static_cast<ssize_t>(command_.size()))
      throw std::runtime_error("short write");
    uint8_t answer[COMMAND_STATUS_LEN];
    bench::read_exactly(fd_, answer, COMMAND_STATUS_LEN);
  }
  double median_exchange_us() {
    exchange();  // warm-up
    std::vector<double> samples;
    for (int i = 0; i < BARE_EXCHANGES; ++i) {
      const auto start = Clock::now();
      exchange();
      samples.push_back(micros(Clock::now() - start));
    }
    return median(samples);
  }
  // What a pass costs with no stack: the exchange and a plain sleep, channel after channel.
  double pass_ms() {
    const auto start = Clock::now();
    for (int ch = 0; ch < CHANNELS; ++ch) {
      exchange();
      std::this_thread::sleep_for(std::chrono::duration<double>(PAUSE_S));
    }
    return micros(Clock::now() - start) / 1000;
  }

 private:
  int fd_;
  Bytes command_;
};

// Notes when each pass ends.
class PassClock : public cs_workers::CsStatusSink {
 public:
  void set_status(const std::string& text) override {
    if (text != "Hop TX completed on all CHs") return;
    {
      std::lock_guard lock(mutex_);
      ends_.push_back(Clock::now());
    }
    more_.notify_all();
  }
  // When the next pass ends after `count` passes have ended; nothing when none comes.
  std::optional<Clock::time_point> wait_for_pass(size_t count) {
    std::unique_lock lock(mutex_);
    if (!more_.wait_for(lock, std::chrono::seconds(60), [&] { return ends_.size() > count; })) return std::nullopt;
    return ends_[count];
  }
  size_t passes() {
    std::lock_guard lock(mutex_);
    return ends_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable more_;
  std::vector<Clock::time_point> ends_;
};


}  // namespace

int main(int argc, char** argv) {
  const int passes = bench::count_option(argc, argv, "--passes", DEFAULT_PASSES);
  chipsim::VirtualChip chip, floor_chip;
  chip.start();
  floor_chip.start();
  RawPort raw(floor_chip.port_path());
  const double bare_us = raw.median_exchange_us();

  std::vector<double> hop_ms, floor_ms, pair_ratios;
  double engine_us = 0;
  {
    QuietErrorStream quiet;
    TransportTimings transport;
    transport.open_settle_s = 0;
    auto shell = std::make_shared<app_cmds::AppShell>(chip.port_path(), 115200, false, transport);
    PassClock clock;
    cs_workers::CsLiveSettings settings;
    settings.hop_sleep_s = PAUSE_S;
    std::vector<double> engine_samples;
    for (int i = 0; i <= BARE_EXCHANGES; ++i) {
      const auto start = Clock::now();
      shell->start_cs_hop_tx_tibro(2, cs_workers::CS_DEFAULT_TX_POWER);
      if (i > 0) engine_samples.push_back(micros(Clock::now() - start));  // the first one warms up
    }
    engine_us = median(engine_samples);
    cs_workers::HopTransmission hop(clock, [shell] { return shell; }, settings);
    // Interleaved, so both see the same load on a shared machine.
    for (int i = 0; i < passes; ++i) {
      const size_t done = clock.passes();
      const auto started = Clock::now();
      hop.start();
      const auto ended = clock.wait_for_pass(done);
      hop.stop({});
      if (!ended) {
        std::printf("hop pass did not complete\n");
        return 1;
      }
      hop_ms.push_back(micros(*ended - started) / 1000);
      floor_ms.push_back(raw.pass_ms());
      pair_ratios.push_back(hop_ms.back() / floor_ms.back());
    }
  }

  const double nominal_ms = CHANNELS * (PAUSE_S * 1000 + bare_us / 1000);
  const double hop = median(hop_ms), floor = median(floor_ms);
  // Each hop pass against the no-stack pass right after it: the load of the moment cancels out.
  const double ratio = median(pair_ratios);
  std::printf("bare exchange of the hop command (raw pseudo-terminal, median of %d): %.1f us\n", BARE_EXCHANGES,
              bare_us);
  std::printf("the same command through the engine and transport (median of %d): %.1f us\n", BARE_EXCHANGES,
              engine_us);
  std::printf("hop pass over %d channels with a %.0f ms pause (median of %d passes): %.1f ms\n", CHANNELS,
              PAUSE_S * 1000, passes, hop);
  std::printf("nominal %d x (%.0f ms + bare exchange): %.1f ms; hop pass to nominal: %.3f\n", CHANNELS,
              PAUSE_S * 1000, nominal_ms, hop / nominal_ms);
  std::printf("no-stack pass (raw exchange and plain %.0f ms sleep, %d times, median): %.1f ms; to nominal: %.3f\n",
              PAUSE_S * 1000, CHANNELS, floor, floor / nominal_ms);
  std::printf("hop pass ratio to the no-stack pass run after it (median of %d pairs) %.3f (target at most %.1f): %s\n",
              passes, ratio, TARGET_RATIO,
              ratio <= TARGET_RATIO ? "met" : "missed");
  return 0;
}
