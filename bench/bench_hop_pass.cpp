// One hop transmission pass over the 72 channel-sounding channels with a 10 ms pause after each,
// against the virtual chip, next to what it cannot beat: 72 x (10 ms + one bare exchange of the
// same hop command on the raw pseudo-terminal), the bare exchange measured in the same run. The
// worker should add nothing but its exchanges and its pauses.
//
//   build/bench/bench_hop_pass [--passes N]
//
// The last line gives the ratio and ends with "met" or "missed" (target: at most 1.1).
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_cmds/app_shell.h"
#include "chipsim/virtual_chip.h"
#include "co_hci/hci_pkt.h"
#include "cs_workers/hop_transmission.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double PAUSE_S = 0.010;
constexpr int CHANNELS = 72;
constexpr double TARGET_RATIO = 1.1;
constexpr int BARE_EXCHANGES = 300;
constexpr size_t COMMAND_STATUS_LEN = 7;
constexpr int DEFAULT_PASSES = 5;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Diagnostic lines still get formatted and written, to nowhere.
class QuietErrorStream {
 public:
  QuietErrorStream() : saved_(dup(STDERR_FILENO)) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  ~QuietErrorStream() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

int open_raw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
  return fd;
}

// The hop command written and its Command Status read back on the raw port: no stack at all.
double bare_exchange_us(const std::string& port) {
  const int fd = open_raw(port);
  const Bytes command = HciCsHopTx(2).pack_cmd();
  std::vector<double> samples;
  for (int i = 0; i <= BARE_EXCHANGES; ++i) {
    const auto start = Clock::now();
    if (write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size()))
      throw std::runtime_error("short write");
    uint8_t answer[COMMAND_STATUS_LEN];
    for (size_t got = 0; got < COMMAND_STATUS_LEN;) {
      const ssize_t n = read(fd, answer + got, COMMAND_STATUS_LEN - got);
      if (n <= 0) throw std::runtime_error("no answer");
      got += static_cast<size_t>(n);
    }
    if (i > 0) samples.push_back(micros(Clock::now() - start));  // the first one warms up
  }
  close(fd);
  return median(samples);
}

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
  std::vector<Clock::time_point> wait_for_passes(size_t count) {
    std::unique_lock lock(mutex_);
    more_.wait_for(lock, std::chrono::seconds(60), [&] { return ends_.size() >= count; });
    return ends_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable more_;
  std::vector<Clock::time_point> ends_;
};

int passes_from(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--passes") == 0) return std::max(1, std::atoi(argv[i + 1]));
  return DEFAULT_PASSES;
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = passes_from(argc, argv);
  chipsim::VirtualChip chip;
  chip.start();
  const double bare_us = bare_exchange_us(chip.port_path());

  std::vector<double> pass_ms;
  {
    QuietErrorStream quiet;
    TransportTimings transport;
    transport.open_settle_s = 0;
    auto shell = std::make_shared<app_cmds::AppShell>(chip.port_path(), 115200, false, transport);
    PassClock clock;
    cs_workers::CsLiveSettings settings;
    settings.hop_sleep_s = PAUSE_S;
    cs_workers::HopTransmission hop(clock, [shell] { return shell; }, settings);
    const auto started = Clock::now();
    hop.start();
    const auto ends = clock.wait_for_passes(static_cast<size_t>(passes));
    hop.stop({});
    if (ends.size() < static_cast<size_t>(passes)) {
      std::printf("hop pass did not complete\n");
      return 1;
    }
    Clock::time_point previous = started;
    for (int i = 0; i < passes; ++i) {
      pass_ms.push_back(micros(ends[i] - previous) / 1000);
      previous = ends[i];
    }
  }

  const double floor_ms = CHANNELS * (PAUSE_S * 1000 + bare_us / 1000);
  const double pass = median(pass_ms);
  const double ratio = pass / floor_ms;
  std::printf("bare exchange of the hop command (raw pseudo-terminal, median of %d): %.1f us\n", BARE_EXCHANGES,
              bare_us);
  std::printf("hop pass over %d channels with a %.0f ms pause (median of %d passes): %.1f ms\n", CHANNELS,
              PAUSE_S * 1000, passes, pass);
  std::printf("floor %d x (%.0f ms + bare exchange): %.1f ms\n", CHANNELS, PAUSE_S * 1000, floor_ms);
  std::printf("hop pass ratio %.3f (target at most %.1f): %s\n", ratio, TARGET_RATIO,
              ratio <= TARGET_RATIO ? "met" : "missed");
  return 0;
}
