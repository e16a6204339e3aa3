#pragma once
// What the tabs share: the one engine instance, the status line that the Radio Test and
// Reg. R/W tabs both show, and the per-channel record of receive tests.
#include <QString>
#include <array>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_cmds/app_shell.h"
#include "guitk/window/gui_constants.h"
#include "guitk/widgets/text_var.h"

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
  // is_com_ready(); when false it also says "Open COM first" in the status line and on the
  // terminal, so a button that does nothing without a port tells why.
  bool com_ready_or_say();
  // True when an engine instance exists that was not closed yet, its port open or lost.
  bool is_com_closable() const;
  // Replaces the engine by a new one on `port`; throws the transport's error and then keeps
  // the earlier instance. The earlier one is closed first: a lost port must neither keep
  // threads waiting on it nor reopen the device under the new one.
  void open_engine(const std::string& port, int baud, bool cts_rts);
  // Closes the earlier engine, then builds the new one on a background thread, so an address
  // that never answers does not hold up the window. One opening at a time.
  void begin_opening(const std::string& port, int baud, bool cts_rts);
  bool is_opening() const { return opening_.valid(); }
  bool opening_done() const;
  // Once opening_done(): installs the new engine, or throws the transport's error.
  void finish_opening();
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
  // Called before `close_engine` closes the engine's port (a sweep ends both chips' tests).
  std::vector<std::function<void()>> before_port_close;
  void close_engine();

 private:
  void install_engine(std::shared_ptr<app_cmds::AppShell> shell);

  mutable std::mutex engine_mutex_;
  std::future<std::shared_ptr<app_cmds::AppShell>> opening_;
};

}  // namespace guitk
