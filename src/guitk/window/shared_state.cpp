/*
 * Holds the state the tabs share. The engine pointer is swapped under engine_mutex_, and
 * background threads take a shared copy through engine_for_worker. begin_opening builds an engine
 * on a std::async thread; finish_opening installs it later on the window's thread. close_engine
 * runs the before_port_close hooks between its two close steps. The receive test record keeps each
 * channel's rate and packet count.
 */
#include "guitk/window/shared_state.h"

#include "utility/dbg_print.h"

namespace guitk {

namespace {
constexpr const char* OPEN_COM_FIRST = "Open COM first";
}  // namespace

void RxRecord::record_start(int chan, int rate) {
  // An ignored start leaves rxtest_chan at the last accepted channel, so a following stop records
  // against that channel.
  if (chan < 0 || chan >= CHANNELS) return;
  rxtest_chan = chan;
  rxtest_rate[chan] = rate;
}

// rxtest_chan is only ever set within 0 to 76, so this index stays in range.
void RxRecord::record_stop(int packets) { rxtest_nop[rxtest_chan] = packets; }

int RxRecord::rate_of_last() const { return rxtest_rate[rxtest_chan]; }

bool SharedState::is_com_ready() const { return cmd_shell && cmd_shell->if_is_open(); }

bool SharedState::com_ready_or_say() {
  if (is_com_ready()) return true;
  status_str.set(OPEN_COM_FIRST);
  dbg_print(DbgLevel::WARN, OPEN_COM_FIRST);
  return false;
}

// Closable once an engine exists whose worker's waits have not ended.
bool SharedState::is_com_closable() const { return cmd_shell && !cmd_shell->worker().waits_ended(); }

void SharedState::open_engine(const std::string& port, int baud, bool cts_rts) {
  close_engine();
  // If the constructor throws, nothing is installed, and cmd_shell still holds the earlier,
  // already closed instance.
  install_engine(std::make_shared<app_cmds::AppShell>(port, baud, cts_rts, timings.transport, timings.engine));
}

void SharedState::begin_opening(const std::string& port, int baud, bool cts_rts) {
  close_engine();
  // Port and timings are captured by value, so the background thread never reads SharedState.
  opening_ = std::async(std::launch::async, [port, baud, cts_rts, transport = timings.transport,
                                             engine = timings.engine] {
    return std::make_shared<app_cmds::AppShell>(port, baud, cts_rts, transport, engine);
  });
}

bool SharedState::opening_done() const {
  // A zero wait polls without blocking; with no opening under way this gives false.
  return opening_.valid() && opening_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// get() rethrows the constructor's error and leaves the future invalid either way, so is_opening()
// then answers false.
void SharedState::finish_opening() { install_engine(opening_.get()); }

void SharedState::install_engine(std::shared_ptr<app_cmds::AppShell> shell) {
  // The hooks run before the swap and outside the lock.
  for (const auto& release : before_engine_change) release();
  std::shared_ptr<app_cmds::AppShell> earlier;  // let go outside the lock
  std::lock_guard lock(engine_mutex_);
  // `earlier` is declared before the lock, so it is destroyed after the lock is released and the
  // old engine is never torn down while holding the mutex.
  earlier = std::exchange(cmd_shell, std::move(shell));
}

void SharedState::close_engine() {
  // A lost port answers nothing: its waits end first, so a sweep stopped below does not wait out
  // a time-out on it. A live one stays open until the sweep's stops are answered.
  if (is_com_closable() && !is_com_ready()) cmd_shell->if_close();
  for (const auto& release : before_port_close) release();
  // The check runs again, so an engine whose waits already ended is not closed a second time.
  if (is_com_closable()) cmd_shell->if_close();
}

std::shared_ptr<app_cmds::AppShell> SharedState::engine_for_worker() const {
  // Pairs with install_engine's lock: the copy is either the old instance or the new one, never a
  // half-swapped pointer.
  std::lock_guard lock(engine_mutex_);
  return cmd_shell;
}

void SharedState::report_failure(const QString& text) const {
  dbg_print(DbgLevel::ERROR, text.toStdString());
  if (show_failure) show_failure(text);
}

}  // namespace guitk
