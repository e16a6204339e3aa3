/*
 * Runs one background loop on a std::jthread and coordinates its start, pauses and stop between
 * the window's thread and the worker thread. flag_ is the running request, set by start and
 * cleared by stop, request_end and mark_ended, while alive_ says whether the body has not yet
 * returned. Pauses and the engine wait sleep on pause_cv_, and the body's end wakes a blocking
 * stop through ended_cv_.
 */
#include "cs_workers/cs_worker.h"

#include <chrono>
#include <stdexcept>

namespace cs_workers {

namespace {

// Keeps the fraction of a pause such as 0.01 s, which a whole-second duration would drop.
std::chrono::duration<double> seconds(double s) { return std::chrono::duration<double>(s); }

}  // namespace

CsWorker::CsWorker(const CsWorkerTexts& texts, CsStatusSink& sink, EngineSource engine)
    : texts_(texts), sink_(sink), engine_(std::move(engine)) {}

CsWorker::~CsWorker() { request_end(); }

bool CsWorker::start(Body body) {
  if (running()) {
    say(DbgLevel::WARN, texts_.already_running);
    return false;
  }
  // Both are set before the thread exists, so a second start is refused even before the body first
  // runs.
  flag_ = true;
  alive_ = true;
  say(DbgLevel::INFO, texts_.starting);
  // Assigning joins the previous thread, which has already ended.
  thread_ = std::jthread([this, body = std::move(body)](std::stop_token token) {
    try {
      body(token);
    } catch (...) {
      // The bodies report their own errors; whatever is left still ends the worker cleanly.
    }
    // Reached after a return or any exception, so alive_ clears and a waiting stop can end.
    mark_ended();
  });
  return true;
}

void CsWorker::mark_ended() {
  flag_ = false;
  {
    std::lock_guard lock(end_mutex_);
    // Changed under end_mutex_ so wait_blocking cannot test alive_ and then miss the notification.
    alive_ = false;
  }
  ended_cv_.notify_all();
}

void CsWorker::stop(const CsWorkerTimings& timings, const EndWait& wait, bool send_stop_command) {
  // A second click delivered by the event loop that EndWait keeps running lands here and does
  // nothing.
  if (stop_waiting_) return;
  if (!running()) {
    say(DbgLevel::WARN, texts_.not_running);
    return;
  }
  // Read before the flag is cleared: false means the body had already returned and no wait is
  // needed.
  const bool alive = alive_;
  flag_ = false;
  thread_.request_stop();  // cuts a pause short
  wake_idle();
  if (alive) {
    if (texts_.waiting) dbg_print(DbgLevel::INFO, texts_.waiting);
    stop_waiting_ = true;
    const auto ended = [this] { return !alive_; };
    const bool ended_in_time = wait ? wait(ended, timings.stop_wait_s) : wait_blocking(timings.stop_wait_s);
    stop_waiting_ = false;
    if (!ended_in_time && texts_.wait_timed_out) {
      dbg_print(DbgLevel::WARN, texts_.wait_timed_out);
    } else {
      dbg_print(DbgLevel::INFO, texts_.stopped_after_wait);
      status(texts_.stopped);
    }
  } else {
    status(texts_.stopped);
    dbg_print(DbgLevel::INFO, texts_.stopped_at_once);
  }
  // The stop command goes out even when the wait timed out.
  if (!send_stop_command) return;
  // The same CS stop ends a hop and a mode 2 transmission; its result changes nothing here.
  if (auto engine = engine_()) engine->stop_cs_hop_tx_tibro();
}

void CsWorker::request_end() {
  flag_ = false;
  thread_.request_stop();
  wake_idle();
  // Joins with no time limit, so it returns only once the body reaches its next flag check.
  if (thread_.joinable()) thread_.join();
}

bool CsWorker::wait_blocking(double timeout_s) {
  std::unique_lock lock(end_mutex_);
  return ended_cv_.wait_for(lock, seconds(timeout_s), [this] { return !alive_; });
}

bool CsWorker::pause(std::stop_token token, double seconds_to_wait) {
  std::unique_lock lock(pause_mutex_);
  // The predicate never holds, so only the time-out or request_stop ends the wait; wake_idle's
  // notify wakes it, but it waits again.
  pause_cv_.wait_for(lock, token, seconds(seconds_to_wait), [] { return false; });
  return !token.stop_requested() && flag_;
}

std::shared_ptr<app_cmds::AppShell> CsWorker::engine() {
  auto engine = engine_ ? engine_() : nullptr;
  if (!engine) throw std::runtime_error("no engine: the port was never opened");
  // On a port closed for good, waits up to cs_timeout_s, or until wake_idle reports a cleared
  // flag.
  if (engine->worker().waits_ended()) {
    std::unique_lock lock(pause_mutex_);
    pause_cv_.wait_for(lock, seconds(engine->timings.cs_timeout_s), [this] { return !flag_; });
  }
  return engine;
}

void CsWorker::wake_idle() {
  { std::lock_guard lock(pause_mutex_); }  // a worker between its look at the flag and its wait
  pause_cv_.notify_all();
}

void CsWorker::say(DbgLevel level, const std::string& text) {
  status(text);
  dbg_print(level, text);
}

}  // namespace cs_workers
