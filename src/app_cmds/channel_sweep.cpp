#include "app_cmds/channel_sweep.h"

#include <algorithm>
#include <chrono>

#include "app_cmds/app_shell.h"
#include "app_cmds/radio_steps.h"
#include "co_hci/hci_pkt.h"
#include "utility/dbg_print.h"

namespace app_cmds::sweep {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The receiver's count is 16 bits: a count at its end may have stopped there, so it is never
// taken as the true count.
constexpr int64_t COUNT_END = 0xFFFF;
constexpr double STOPPING_ANSWER_WAIT_S = 0.3;

std::optional<int64_t> sum(const std::optional<int64_t>& a, const std::optional<int64_t>& b) {
  if (!a || !b) return std::nullopt;
  return *a + *b;
}

}  // namespace

GoldenOpener default_golden_opener(const AppShell& device) {
  const int baud = device.baud;
  const bool cts_rts = device.cts_rts;
  const EngineTimings timings = device.timings;
  const bool force = device.force;
  std::ostream* const out = device.io.out;  // its plain lines go where the device's go
  return [baud, cts_rts, timings, force, out](const std::string& port) {
    auto golden = std::make_unique<AppShell>(port, baud, cts_rts, TransportTimings{}, timings);
    golden->force = force;
    golden->io.out = out;
    return golden;
  };
}

ChannelSweep::ChannelSweep(AppShell& device, SweepSettings settings, SweepSink sink)
    : device_(device), settings_(std::move(settings)), sink_(std::move(sink)) {}

ChannelSweep::~ChannelSweep() {
  if (!golden_) return;
  // After a cut wait nobody waited for the golden unit's answers, so its own stop may still be
  // queued: one more, handed to the port before the port closes, leaves it idle.
  if (golden_->worker().waits_ended()) {
    try {
      golden_->worker().write_cmd(HciLeTestEnd().pack_cmd());
    } catch (const std::exception&) {
      // A port already gone has no test running on it to stop.
    }
  }
  golden_->if_close();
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
  // A port that takes the connection but is not a chip (busy, or a server that closes at once)
  // is found here, before the device is told anything.
  if (!golden_->try_hci_version())
    return "the golden unit on " + settings_.golden_port + " does not answer; nothing was sent to the device";
  return std::nullopt;
}

void ChannelSweep::request_stop() {
  bool cut_golden_wait = false;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    cut_golden_wait = golden_busy_;
  }
  wake_.notify_all();
  // A wait for the golden unit's answer ends now; its stops are still written, unanswered.
  if (cut_golden_wait) golden_->worker().end_waits("the sweep was stopped");
}

bool ChannelSweep::stop_requested() {
  std::lock_guard lock(mutex_);
  return stop_;
}

bool ChannelSweep::dwell_interrupted(int ms) {
  if (skip_dwell_) {
    skip_dwell_(std::chrono::milliseconds(ms));
    return stop_requested();
  }
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
}

// A golden unit's exchange either starts before a stop, which then cuts its wait, or after it,
// with a wait short enough for a stop: a live unit answers well within it.
template <class Call>
auto ChannelSweep::exchange(AppShell& shell, Call call) {
  const bool golden = &shell == golden_.get();
  if (golden) {
    std::lock_guard lock(mutex_);
    if (stop_) shell.timings.hci_timeout_s = std::min(shell.timings.hci_timeout_s, STOPPING_ANSWER_WAIT_S);
    golden_busy_ = true;
  }
  const uint64_t timeouts_before = radio::timeouts_on_this_thread();
  auto result = call();
  if (golden) {
    std::lock_guard lock(mutex_);
    golden_busy_ = false;
  }
  if (golden && radio::timeouts_on_this_thread() != timeouts_before) golden_silent_ = true;
  return result;
}

double ChannelSweep::seconds_per_channel_guess() const {
  if (measured_channels_ > 0) return measured_seconds_ / static_cast<double>(measured_channels_);
  return settings_.dwell_ms / 1000.0;
}

SweepResult ChannelSweep::run() {
  SweepResult result;
  const size_t total = settings_.channels.size();
  int silent_in_a_row = 0;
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
    silent_in_a_row = golden_silent_ ? silent_in_a_row + 1 : 0;
    if (silent_in_a_row >= GOLDEN_SILENT_CHANNELS) {
      result.ended_by = GOLDEN_SILENT;
      break;
    }
  }
  result.stopped = stop_requested();
  return result;
}

std::optional<SweepRow> ChannelSweep::measure(int channel) {
  const bool link = settings_.mode == SweepMode::LINK;
  AppShell& receiver = link && settings_.dut_transmits ? *golden_ : device_;
  AppShell* transmitter = !link ? nullptr : settings_.dut_transmits ? &device_ : golden_.get();
  golden_silent_ = false;

  const uint64_t failures_before = radio::failures_on_this_thread();
  Counts total{transmitter ? std::optional<int64_t>(0) : settings_.expected_packets, 0};
  bool count_at_end = false;
  for (int part_ms : dwell_parts(settings_)) {
    bool stopped = false;
    const Counts part = measure_part(receiver, transmitter, channel, part_ms, stopped);
    if (stopped) return std::nullopt;
    if (transmitter) total.sent = sum(total.sent, part.sent);
    total.received = sum(total.received, part.received);
    count_at_end = count_at_end || (part.received && *part.received >= COUNT_END);
    if (radio::failures_on_this_thread() != failures_before) break;
  }
  const double limit = settings_.limit_pct;
  if (golden_silent_) return error_row(channel, total.sent, total.received, limit, GOLDEN_SILENT);
  if (radio::failures_on_this_thread() != failures_before || !total.sent || !total.received)
    return error_row(channel, total.sent, total.received, limit, "a command was refused or not answered");
  if (count_at_end)
    return error_row(channel, total.sent, std::nullopt, limit,
                     "the receiver's count reached 65535, the end of its 16 bits: the true count is not known");
  return measured_row(channel, *total.sent, *total.received, limit);
}

// Both stops run whatever happened before them, so each chip ends the part idle; a count is
// taken only from a test that started and a stop that was answered.
ChannelSweep::Counts ChannelSweep::measure_part(AppShell& receiver, AppShell* transmitter, int channel, int part_ms,
                                                bool& stopped) {
  const bool receiving = exchange(receiver, [&] { return receiver.do_rxtest(rxtest_args(settings_, channel)); });
  const bool sending = receiving && transmitter &&
                       exchange(*transmitter, [&] { return transmitter->do_txtest(txtest_args(settings_, channel)); });
  const bool started = receiving && (!transmitter || sending);
  stopped = stop_requested() || (started && dwell_interrupted(part_ms));

  Counts counts;
  if (transmitter) {
    const uint64_t failures = radio::failures_on_this_thread();
    exchange(*transmitter, [&] {
      transmitter->do_stoptx();
      return true;
    });
    if (sending && radio::failures_on_this_thread() == failures) counts.sent = transmitter->tx_count;
  }
  const uint64_t failures = radio::failures_on_this_thread();
  const int64_t received = exchange(receiver, [&] { return receiver.do_stoprx(); });
  if (receiving && radio::failures_on_this_thread() == failures) counts.received = received;
  return counts;
}

}  // namespace app_cmds::sweep
