#pragma once
// The arithmetic of the live plots, kept apart from the widgets so it can be checked directly:
// the window of the last readings, the two averages, the RSSI and offset conversions, the median.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace plots {

inline constexpr int LIVE_POINTS = 20;  // readings kept on screen

// The last LIVE_POINTS readings, each with its x value counted from 1 since the window opened.
class PointWindow {
 public:
  void add(int64_t value);
  void clear();
  int64_t count() const { return x1_; }
  const std::deque<int64_t>& xs() const { return xs_; }
  const std::deque<int64_t>& ys() const { return ys_; }

 private:
  int64_t x1_ = 0;
  std::deque<int64_t> xs_;
  std::deque<int64_t> ys_;
};

// Exponential average of every RSSI reading since the window opened; a 0 dBm reading is skipped.
class RssiAverage {
 public:
  void add(int64_t rssi_dbm);
  void clear() { average_ = 0; }
  double value() const { return average_; }
  int64_t shown() const;  // truncated toward zero, as the title shows it

 private:
  double average_ = 0;
};

// The raw RSSI byte as dBm: 0 to 255 becomes -256 to -1.
int64_t rssi_convert(int64_t raw);
// The engine's sign-and-magnitude offset (bit 31 the sign) as a signed number of hertz.
int64_t signed_freq_offset(uint32_t sign_magnitude);
// Plain mean truncated toward zero; 0 for no values.
int64_t truncated_mean(const std::deque<int64_t>& values);
// Median truncated toward zero (an even count takes the mean of the two middle values);
// nothing for no values.
std::optional<int64_t> truncated_median(std::vector<int64_t> values);

}  // namespace plots
