#pragma once
// One background transmission of the channel-sounding tab: a running flag that is also the stop
// request, a thread owned here, the refusal of a second start, and the stop with its bounded
// wait and the CS stop command. Knows no widgets: status texts leave through a CsStatusSink and
// the engine is fetched afresh for every command, so a port opened again is picked up.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "app_cmds/app_shell.h"
#include "utility/dbg_print.h"

namespace cs_workers {

// The engine instance of the moment; null when there is none.
using EngineSource = std::function<std::shared_ptr<app_cmds::AppShell>()>;

// Where status texts go. Workers call it from their own thread: it must not wait for the
// thread that displays them.
class CsStatusSink {
 public:
  virtual ~CsStatusSink() = default;
  virtual void set_status(const std::string& text) = 0;
};

// Waits until `ended` answers true or `timeout_s` has passed, and answers `ended()`. The window
// supplies one that keeps its event loop running.
using EndWait = std::function<bool(const std::function<bool()>& ended, double timeout_s)>;

struct CsWorkerTimings {
  double stop_wait_s = 5.0;  // how long a stop waits for its worker to end
};

// What a worker says when it is started and stopped. Null entries are not said.
struct CsWorkerTexts {
  const char* already_running;     // status and WARN
  const char* starting;            // status and INFO
  const char* not_running;         // status and WARN
  const char* waiting;             // INFO before the wait
  const char* wait_timed_out;      // WARN when the wait ends first, status untouched; null: counts as stopped
  const char* stopped;             // status once the worker is gone
  const char* stopped_after_wait;  // INFO when the worker ended during the wait
  const char* stopped_at_once;     // INFO when it had already ended
};

class CsWorker {
 public:
  // The loop of the worker; it looks at `flag()` and pauses with `pause`.
  using Body = std::function<void(std::stop_token)>;

  CsWorker(const CsWorkerTexts& texts, CsStatusSink& sink, EngineSource engine);
  // Asks the thread to end and joins it: a worker never outlives what it reports to.
  ~CsWorker();
  CsWorker(const CsWorker&) = delete;
  CsWorker& operator=(const CsWorker&) = delete;

  // Running while the flag is set or the thread has not ended.
  bool running() const { return flag_ || alive_; }
  bool flag() const { return flag_; }
  bool stopping() const { return stop_waiting_; }

  // Starts `body` on a new thread; refuses with the texts' message while running.
  bool start(Body body);
  // The stop of the tab's button: clear the flag, wait for the worker, then send the CS stop
  // command (unless `send_stop_command` is false). A second stop while one waits does nothing.
  void stop(const CsWorkerTimings& timings, const EndWait& wait, bool send_stop_command = true);
  // The window closes: the worker is asked to end at its next look, without command or wait.
  void request_end();

  // ---- For bodies, on the worker thread ---------------------------------------------------
  // Sleeps `seconds` unless a stop comes first; false when stopped.
  bool pause(std::stop_token token, double seconds);
  // The engine for the next command; throws when there is none. On a port closed for good,
  // where every command fails at once, first waits a command's time-out (or a stop), so a
  // worker left running there fails at the pace it did while commands timed out.
  std::shared_ptr<app_cmds::AppShell> engine();
  // The status line and a diagnostic line with the same text.
  void say(DbgLevel level, const std::string& text);
  void status(const std::string& text) { sink_.set_status(text); }

 private:
  bool wait_blocking(double timeout_s);
  // Wakes a worker that waits in engine(); after the flag is cleared.
  void wake_idle();
  void mark_ended();

  const CsWorkerTexts texts_;
  CsStatusSink& sink_;
  EngineSource engine_;
  std::atomic<bool> flag_{false};
  std::atomic<bool> alive_{false};
  bool stop_waiting_ = false;  // touched only by the thread that starts and stops
  std::mutex pause_mutex_;
  std::condition_variable_any pause_cv_;
  std::mutex end_mutex_;
  std::condition_variable ended_cv_;
  std::jthread thread_;  // last: joined before the members it uses go
};

}  // namespace cs_workers
