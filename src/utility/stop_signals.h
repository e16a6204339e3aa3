#pragma once
// Turns SIGINT, SIGTERM and SIGHUP into a stop request that long work (a headless line run, a
// sweep) can watch, so it ends as a Stop would: tests stopped, records and files written. By
// default a second signal ends the program at once, the default way. Work whose records must
// never be lost asks for HURRY: a second signal (`timeout` signals the program, then its
// process group) only hurries the stop, and a third ends the program. Handlers are installed
// while an object lives, and the earlier ones put back after it; one object at a time.
#include <csignal>

#include <array>
#include <atomic>
#include <stop_token>
#include <thread>

class StopSignals {
 public:
  enum class Second { END, HURRY };
  explicit StopSignals(Second second = Second::END);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Stopped once a signal came.
  std::stop_token token() const { return stop_.get_token(); }
  // HURRY: stopped once a second signal came; the stop's polite waits may then be cut short.
  std::stop_token hurry_token() const { return hurry_.get_token(); }
  // The first signal that came, 0 while none did.
  int signal() const { return signal_.load(std::memory_order_acquire); }
  // The shell's convention for a program ended by `signal`: 128 + its number (130, 143).
  static int exit_status(int signal) { return 128 + signal; }

 private:
  void watch();

  std::stop_source stop_, hurry_;
  std::atomic<int> signal_{0};
  int pipe_[2] = {-1, -1};
  std::array<struct sigaction, 3> before_{};  // SIGINT, SIGTERM, SIGHUP as they were
  std::jthread watcher_;
};
