#include "app_cmds/channel_sweep.h"

#include <chrono>

#include "app_cmds/app_shell.h"
#include "app_cmds/radio_steps.h"
#include "utility/dbg_print.h"

namespace app_cmds::sweep {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

GoldenOpener default_golden_opener(const AppShell& device) {
  const int baud = device.baud;
  const bool cts_rts = device.cts_rts;
  const EngineTimings timings = device.timings;
  const bool force = device.force;
  return [baud, cts_rts, timings, force](const std::string& port) {
    auto golden = std::make_unique<AppShell>(port, baud, cts_rts, TransportTimings{}, timings);
    golden->force = force;
    return golden;
  };
}

ChannelSweep::ChannelSweep(AppShell& device, SweepSettings settings, SweepSink sink)
    : device_(device), settings_(std::move(settings)), sink_(std::move(sink)) {}

ChannelSweep::~ChannelSweep() {
  if (golden_) golden_->if_close();
}

std::optional<std::string> ChannelSweep::prepare(const GoldenOpener& open_golden) {
  if (auto problem = settings_problem(settings_, device_.port)) return problem;
  if (auto problem = device_problem(device_, settings_)) return problem;
  if (settings_.mode != SweepMode::LINK) return std::nullopt;
  try {
    golden_ = open_golden(settings_.golden_port);
  } catch (const std::exception& error) {
    return "Cannot open the golden unit's port " + settings_.golden_port + ": " + error.what();
  }
  return std::nullopt;
}

void ChannelSweep::request_stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

bool ChannelSweep::stop_requested() {
  std::lock_guard lock(mutex_);
  return stop_;
}

bool ChannelSweep::dwell_interrupted() {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, std::chrono::milliseconds(settings_.dwell_ms), [this] { return stop_; });
}

double ChannelSweep::seconds_per_channel_guess() const {
  if (measured_channels_ > 0) return measured_seconds_ / static_cast<double>(measured_channels_);
  return settings_.dwell_ms / 1000.0;
}

SweepResult ChannelSweep::run() {
  SweepResult result;
  const size_t total = settings_.channels.size();
  for (size_t index = 0; index < total && !stop_requested(); ++index) {
    const int channel = settings_.channels[index];
    if (sink_.progress)
      sink_.progress({index + 1, total, channel, seconds_per_channel_guess() * static_cast<double>(total - index)});
    const auto started = Clock::now();
    const std::optional<SweepRow> row = measure(channel);
    if (!row) break;
    measured_seconds_ += seconds_since(started);
    ++measured_channels_;
    result.rows.push_back(*row);
    if (sink_.row) sink_.row(*row);
  }
  result.stopped = stop_requested();
  return result;
}

// Both stops run whatever happened before them, so each chip ends the channel idle.
std::optional<SweepRow> ChannelSweep::measure(int channel) {
  const bool link = settings_.mode == SweepMode::LINK;
  AppShell& receiver = link && settings_.dut_transmits ? *golden_ : device_;
  AppShell* transmitter = !link ? nullptr : settings_.dut_transmits ? &device_ : golden_.get();

  const uint64_t failures_before = radio::failures_on_this_thread();
  bool started = receiver.do_rxtest(rxtest_args(settings_, channel));
  if (started && transmitter) started = transmitter->do_txtest(txtest_args(settings_, channel));
  const bool stopped = stop_requested() || (started && dwell_interrupted());

  int64_t sent = settings_.expected_packets;
  if (transmitter) {
    transmitter->do_stoptx();
    sent = transmitter->tx_count;
  }
  const int64_t received = receiver.do_stoprx();
  if (stopped) return std::nullopt;
  if (radio::failures_on_this_thread() != failures_before)
    return error_row(channel, sent, received, settings_.limit_pct, "a command was refused or not answered");
  return measured_row(channel, sent, received, settings_.limit_pct);
}

}  // namespace app_cmds::sweep
