#pragma once
// What the tabs share: the one engine instance, the status line that the Radio Test and
// Reg. R/W tabs both show, and the per-channel record of receive tests.
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_cmds/app_shell.h"
#include "guitk/gui_constants.h"
#include "guitk/text_var.h"

namespace guitk {

struct RxRecord {
  static constexpr int CHANNELS = 77;  // BLE channels and channel-sounding channels alike
  int rxtest_chan = 0;
  std::array<int, CHANNELS> rxtest_rate{};
  std::array<int, CHANNELS> rxtest_nop{};

  // A channel outside the record is not recorded: the engine refuses such tests anyway.
  void record_start(int chan, int rate);
  void record_stop(int packets);
  int rate_of_last() const;
};

class SharedState {
 public:
  explicit SharedState(GuiTimings timings) : timings(std::move(timings)) {}

  // True when an engine instance exists and its port is open.
  bool is_com_ready() const;
  // True when an engine instance exists that was not closed yet, its port open or lost.
  bool is_com_closable() const;
  // Replaces the engine by a new one on `port`; throws the transport's error and then keeps
  // the earlier instance. The earlier one is closed first: a lost port must neither keep
  // threads waiting on it nor reopen the device under the new one.
  void open_engine(const std::string& port, int baud, bool cts_rts);
  // Shows a failure to the user and writes it as an ERROR line.
  void report_failure(const QString& text) const;
  // The engine instance for a background thread: a copy taken under the lock that guards its
  // replacement, which keeps the instance alive while that thread uses it.
  std::shared_ptr<app_cmds::AppShell> engine_for_worker() const;

  // Replaced only on the window's thread, under `engine_mutex_`. Shared: a background thread
  // (a worker, a chip test run) keeps the instance it started on even if a new port replaces it.
  std::shared_ptr<app_cmds::AppShell> cmd_shell;
  TextVar status_str;
  RxRecord rx;
  GuiTimings timings;
  std::function<void(const QString&)> show_failure;
  // Called before `open_engine` drops the earlier engine, so threads that use it can stop.
  std::vector<std::function<void()>> before_engine_change;

 private:
  mutable std::mutex engine_mutex_;
};

}  // namespace guitk
