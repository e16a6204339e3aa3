#pragma once
// Model time of the virtual chips in seconds: real time scaled for tests, plus what tests skip
// ahead. Not thread-safe: its owner serialises the calls.
#include <chrono>

namespace chipsim {

class SimClock {
 public:
  explicit SimClock(double scale) : scale_(scale) {}
  double now() const {
    const std::chrono::duration<double> real = std::chrono::steady_clock::now() - origin_;
    return real.count() * scale_ + skipped_;
  }
  void advance(double seconds) { skipped_ += seconds; }

 private:
  std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
  double scale_;
  double skipped_ = 0;
};

}  // namespace chipsim
