#pragma once
// The channel sweep: on every channel of the list, a receiver test on one chip while the other
// chip (or an external generator) transmits for the dwell time, then the packet error rate.
// Runs on the caller's thread; `request_stop` from any other thread ends the current channel
// at once, with both chips' tests stopped, and keeps the rows done.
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
};

// Opens the golden unit's engine on a port; throws the transport's error when it cannot.
using GoldenOpener = std::function<std::unique_ptr<AppShell>(const std::string& port)>;
// The golden unit with the device's baud rate, flow control and engine timings.
GoldenOpener default_golden_opener(const AppShell& device);

class ChannelSweep {
 public:
  ChannelSweep(AppShell& device, SweepSettings settings, SweepSink sink);
  ~ChannelSweep();

  // Checks everything and opens the golden unit before any byte goes to a chip. The reason
  // when the sweep cannot run; then nothing was sent.
  std::optional<std::string> prepare(const GoldenOpener& open_golden);
  // Sweeps the channels; call after a `prepare` that gave no problem.
  SweepResult run();
  void request_stop();

 private:
  std::optional<SweepRow> measure(int channel);
  bool dwell_interrupted();  // true when a stop came during the dwell
  bool stop_requested();
  double seconds_per_channel_guess() const;

  AppShell& device_;
  SweepSettings settings_;
  SweepSink sink_;
  std::unique_ptr<AppShell> golden_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  double measured_seconds_ = 0;
  size_t measured_channels_ = 0;
};

}  // namespace app_cmds::sweep
