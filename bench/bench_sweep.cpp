// A 40-channel link sweep with a 20 ms dwell against two virtual chips on one simulated air,
// next to what it cannot beat: 40 x (20 ms + the bare exchanges one channel needs). The bare
// exchanges are the very command packets one channel of the sweep sent (read from the two
// chips' journals), written and their answers read on the raw pseudo-terminals of two other
// virtual chips on an air of their own, measured in the same run.
//
// A 20 ms wait alone overshoots on this kind of machine, so the nominal figure lies below what
// the machine allows with no stack at all. The bench therefore also times that floor: a pass of
// those raw exchanges and a plain 20 ms sleep, 40 times, interleaved with the sweeps. The verdict
// is the sweep against that floor; the ratio to the nominal figure is printed before it.
//
//   build/bench/bench_sweep [--passes N]
//
// The last line gives the ratio of the sweep to the measured 40 x (dwell + bare exchanges) and
// ends with "met" or "missed" (target: at most 1.1).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_cmds/app_shell.h"
#include "app_cmds/channel_sweep.h"
#include "bench_support.h"
#include "chipsim/shared_air.h"
#include "chipsim/virtual_chip.h"

namespace {

using bench::median;
using bench::micros;
using bench::open_raw;
using bench::QuietErrorStream;
using bench::read_exactly;
using Clock = std::chrono::steady_clock;

constexpr int DWELL_MS = 20;
constexpr int CHANNELS = 40;
constexpr double TARGET_RATIO = 1.1;
constexpr int BARE_REPLAYS = 50;
constexpr int DEFAULT_PASSES = 5;
constexpr size_t EVENT_HEADER_LEN = 3;  // packet type, event code, parameter length

struct Packet {
  int port;  // 0 the device, 1 the golden unit
  Bytes bytes;
  Clock::time_point when;
};

// The command packets written and each answer read whole on raw ports: no stack at all.
class RawPorts {
 public:
  RawPorts(const std::string& device, const std::string& golden) : fds_{open_raw(device), open_raw(golden)} {}
  ~RawPorts() {
    for (int fd : fds_) close(fd);
  }

  void exchange(const Packet& packet) {
    const int fd = fds_[packet.port];
    if (write(fd, packet.bytes.data(), packet.bytes.size()) != static_cast<ssize_t>(packet.bytes.size()))
      throw std::runtime_error("short write");
    uint8_t header[EVENT_HEADER_LEN];
    read_exactly(fd, header, EVENT_HEADER_LEN);
    std::vector<uint8_t> rest(header[2]);
    read_exactly(fd, rest.data(), rest.size());
  }
  double channel_us(const std::vector<Packet>& packets) {
    const auto start = Clock::now();
    for (const auto& packet : packets) exchange(packet);
    return micros(Clock::now() - start);
  }
  double pass_ms(const std::vector<Packet>& packets) {
    const auto start = Clock::now();
    for (int ch = 0; ch < CHANNELS; ++ch) {
      for (const auto& packet : packets) exchange(packet);
      std::this_thread::sleep_for(std::chrono::milliseconds(DWELL_MS));
    }
    return micros(Clock::now() - start) / 1000;
  }

 private:
  int fds_[2];
};

// Every packet the two chips took in the last sweep, in the order they were sent.
std::vector<Packet> sweep_packets(chipsim::VirtualChip& device, chipsim::VirtualChip& golden) {
  std::vector<Packet> all;
  int port = 0;
  for (auto* chip : {&device, &golden}) {
    for (const auto& entry : chip->journal()) all.push_back({port, entry.raw, entry.when});
    ++port;
  }
  std::sort(all.begin(), all.end(), [](const Packet& a, const Packet& b) { return a.when < b.when; });
  return all;
}

// Where one channel's time goes, from the chips' journals: the dwell is the longest gap within
// a channel, the exchanges the rest of it, and the step the gap to the next channel's first packet.
struct ChannelTimes {
  double exchanges_us = 0, dwell_us = 0, step_us = 0;
};

ChannelTimes channel_times(const std::vector<Packet>& all) {
  const size_t per_channel = all.size() / CHANNELS;
  ChannelTimes sum;
  for (size_t ch = 0; ch < CHANNELS; ++ch) {
    const size_t first = ch * per_channel, last = first + per_channel - 1;
    double dwell = 0;
    for (size_t i = first + 1; i <= last; ++i) dwell = std::max(dwell, micros(all[i].when - all[i - 1].when));
    sum.exchanges_us += micros(all[last].when - all[first].when) - dwell;
    sum.dwell_us += dwell;
    if (ch + 1 < CHANNELS) sum.step_us += micros(all[last + 1].when - all[last].when);
  }
  return {sum.exchanges_us / CHANNELS, sum.dwell_us / CHANNELS, sum.step_us / (CHANNELS - 1)};
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = bench::count_option(argc, argv, "--passes", DEFAULT_PASSES);
  auto air = std::make_shared<chipsim::SharedAir>();
  chipsim::ChipConfig on_air;
  on_air.air = air;
  chipsim::ChipConfig own_air;  // the bare exchanges meet the same chip model
  own_air.air = std::make_shared<chipsim::SharedAir>();
  chipsim::VirtualChip device(on_air), golden(on_air), floor_device(own_air), floor_golden(own_air);
  for (auto* chip : {&device, &golden, &floor_device, &floor_golden}) chip->start();
  app_cmds::chip_used = ChipFamily::VALLEN;

  TransportTimings transport;
  transport.open_settle_s = 0;
  const auto opener = [transport](const std::string& port) {
    return std::make_unique<app_cmds::AppShell>(port, 115200, false, transport);
  };
  app_cmds::sweep::SweepSettings settings;
  settings.channels = app_cmds::sweep::all_channels();
  settings.dwell_ms = DWELL_MS;
  settings.golden_port = golden.port_path();

  std::vector<double> sweep_ms, floor_ms, pair_ratios;
  std::vector<Packet> channel;
  RawPorts raw(floor_device.port_path(), floor_golden.port_path());
  std::vector<double> bare_samples;
  size_t failed_channels = 0;
  std::vector<double> exchanges_us, dwell_us, step_us;
  {
    QuietErrorStream quiet;
    app_cmds::AppShell shell(device.port_path(), 115200, false, transport);
    std::ostringstream plain_output;  // "Stopping RX" per channel would flood the report
    shell.io.out = &plain_output;
    for (int pass = 0; pass <= passes; ++pass) {  // pass 0 warms up and gives the channel's packets
      device.clear_journal();
      golden.clear_journal();
      app_cmds::sweep::ChannelSweep sweep(shell, settings, {});
      if (auto problem = sweep.prepare(opener)) {
        std::printf("sweep refused: %s\n", problem->c_str());
        return 1;
      }
      const auto start = Clock::now();
      const auto result = sweep.run();
      const double ms = micros(Clock::now() - start) / 1000;
      failed_channels = static_cast<size_t>(std::count_if(result.rows.begin(), result.rows.end(), [](const auto& r) {
        return r.outcome == app_cmds::sweep::SweepOutcome::ERROR;
      }));
      const std::vector<Packet> packets = sweep_packets(device, golden);
      if (pass == 0) {
        channel.assign(packets.end() - static_cast<long>(packets.size() / CHANNELS), packets.end());
        for (int i = 0; i < BARE_REPLAYS; ++i) bare_samples.push_back(raw.channel_us(channel));
        continue;
      }
      const ChannelTimes times = channel_times(packets);
      exchanges_us.push_back(times.exchanges_us);
      dwell_us.push_back(times.dwell_us);
      step_us.push_back(times.step_us);
      sweep_ms.push_back(ms);
      floor_ms.push_back(raw.pass_ms(channel));
      pair_ratios.push_back(sweep_ms.back() / floor_ms.back());
    }
  }
  const double bare_us = median(bare_samples);
  const double nominal_ms = CHANNELS * (DWELL_MS + bare_us / 1000);
  const double sweep = median(sweep_ms), floor = median(floor_ms);
  const double pair_ratio = median(pair_ratios);
  std::printf("exchanges one channel needs (from the chips' journals): %zu\n", channel.size());
  std::printf("bare exchanges of one channel (raw pseudo-terminals, median of %d): %.1f us\n", BARE_REPLAYS, bare_us);
  std::printf("ERROR channels in the last sweep: %zu\n", failed_channels);
  std::printf("one channel of the sweep (chips' journals, medians): exchanges %.0f us, dwell %.0f us, on to the next "
              "channel %.0f us\n",
              median(exchanges_us), median(dwell_us), median(step_us));
  std::printf("link sweep over %d channels with a %d ms dwell (median of %d): %.1f ms\n", CHANNELS, DWELL_MS, passes,
              sweep);
  std::printf("sweep to nominal %d x (%d ms + bare exchanges) = %.1f ms: %.3f\n", CHANNELS, DWELL_MS, nominal_ms,
              sweep / nominal_ms);
  std::printf("sweep to %d x (%d ms + bare exchanges) measured with no stack (raw exchanges and a plain %d ms sleep, "
              "median %.1f ms; median of pairs): %.3f (target at most %.1f): %s\n",
              CHANNELS, DWELL_MS, DWELL_MS, floor, pair_ratio, TARGET_RATIO, pair_ratio <= TARGET_RATIO ? "met" : "missed");
  return 0;
}
