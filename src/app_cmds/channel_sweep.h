#pragma once
// The channel sweep: on every channel of the list, a receiver test on one chip while the other
// chip (or an external generator) transmits for the dwell time, then the packet error rate.
// Runs on the caller's thread; `request_stop` from any other thread ends the current channel
// at once, with both chips' tests stopped, and keeps the rows done.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_cmds/sweep_plan.h"
#include "app_cmds/sweep_rows.h"

namespace app_cmds {
class AppShell;
}

namespace app_cmds::sweep {

struct SweepProgress {
  size_t channel_number = 0;  // 1 for the first channel of the list
  size_t channels = 0;
  int channel = 0;            // the BLE channel being measured
  double seconds_left = 0;    // this channel and the ones after it
};

// Where the sweep reports; both are called on the sweep's thread.
struct SweepSink {
  std::function<void(const SweepProgress&)> progress;
  std::function<void(const SweepRow&)> row;
};

struct SweepResult {
  std::vector<SweepRow> rows;
  bool stopped = false;
  std::string ended_by;  // why the sweep ended before its last channel, when no stop asked it to
};

inline constexpr const char* GOLDEN_SILENT = "golden unit not answering";
// Channels in a row without an answer from the golden unit that end the sweep.
inline constexpr int GOLDEN_SILENT_CHANNELS = 2;

// How a part of a dwell passes: by default the sweep waits it out; a test or a bench on a
// virtual air may skip the air's clock ahead instead.
using DwellSkip = std::function<void(std::chrono::milliseconds)>;


// Opens the golden unit's engine on a port; throws the transport's error when it cannot.
using GoldenOpener = std::function<std::unique_ptr<AppShell>(const std::string& port)>;
// The golden unit with the device's baud rate, flow control and engine timings.
GoldenOpener default_golden_opener(const AppShell& device);

// Signals belong to the process: the one-shot program turns this on, so the shell's sweep ends
// as Stop does on SIGINT, SIGTERM or SIGHUP. The signal that ended the last sweep, 0 for none.
void stop_shell_sweeps_on_signals(bool on);
int last_sweep_stop_signal();

class ChannelSweep {
 public:
  ChannelSweep(AppShell& device, SweepSettings settings, SweepSink sink);
  ~ChannelSweep();

  // Checks everything and opens the golden unit before any byte goes to a chip. The reason
  // when the sweep cannot run; then nothing was sent.
  std::optional<std::string> prepare(const GoldenOpener& open_golden);
  // Sweeps the channels; call after a `prepare` that gave no problem.
  SweepResult run();
  // Any thread; ends a wait on the golden unit at once, whatever it does.
  void request_stop();
  void skip_dwell_with(DwellSkip skip) { skip_dwell_ = std::move(skip); }

 private:
  struct Counts {
    std::optional<int64_t> sent, received;
  };
  std::optional<SweepRow> measure(int channel);
  // One part of the channel's dwell: both tests started, the part waited, both stopped, with
  // the counts that were read. Sets `stopped` when a stop came.
  Counts measure_part(AppShell& receiver, AppShell* transmitter, int channel, int part_ms, bool& stopped);
  // Runs one exchange on `shell`, noting a golden unit that did not answer.
  template <class Call>
  auto exchange(AppShell& shell, Call call);
  bool dwell_interrupted(int ms);  // true when a stop came during the wait
  bool stop_requested();
  double seconds_per_channel_guess() const;

  AppShell& device_;
  SweepSettings settings_;
  SweepSink sink_;
  std::unique_ptr<AppShell> golden_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool golden_silent_ = false;  // in the channel being measured
  bool golden_busy_ = false;    // an exchange with the golden unit is waiting
  DwellSkip skip_dwell_;
  double measured_seconds_ = 0;
  size_t measured_channels_ = 0;
};

}  // namespace app_cmds::sweep
