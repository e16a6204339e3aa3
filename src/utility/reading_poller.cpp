/*
 * Runs a Job on its own jthread: read a value, deliver it, wait period_ms unless woken or stopped,
 * and repeat while presenting holds. stop requests a stop, wakes the wait and joins; finished then
 * says why the loop ended.
 */
#include "utility/reading_poller.h"

#include <chrono>
#include <iostream>

void ReadingPoller::start(Job job) {
  stop();
  running_ = true;
  thread_ = std::jthread([this, job = std::move(job)](std::stop_token stop) { run(stop, job); });
}

void ReadingPoller::wake() {
  std::lock_guard lock(mutex_);
  wake_.notify_all();
}

void ReadingPoller::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();  // also wakes a wait that takes the token
  wake();
  thread_.join();
}

void ReadingPoller::run(std::stop_token stop, Job job) {
  std::cout << "Timer Thread " << std::this_thread::get_id() << std::endl;
  bool bad_period = false;
  while (!stop.stop_requested() && job.presenting()) {
    if (const std::optional<int64_t> reading = job.read()) job.deliver(*reading);
    const int period = job.period_ms->load();
    if (period < 0) {
      bad_period = true;
      break;
    }
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, stop, std::chrono::milliseconds(period), [&job] { return !job.presenting(); });
  }
  // A negative period outranks a stop request, which outranks the plot closing, when naming the
  // end.
  if (job.finished) job.finished(bad_period ? End::BAD_PERIOD : stop.stop_requested() ? End::STOPPED : End::PLOT_CLOSED);
  running_ = false;
}
