/*
 * Holds the live plots' numbers. PointWindow keeps the last LIVE_POINTS readings against an x
 * count that only rises. RssiAverage blends each non-zero reading into a running average. The free
 * functions convert raw values and take truncated means and medians.
 */
#include "plots/plot_math.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "app_cmds/radio_steps.h"

namespace plots {

namespace {

constexpr int64_t RSSI_OFFSET_DBM = 256;
constexpr double RSSI_KEEP = 5.0 / 8.0;  // weight of the average so far
constexpr double RSSI_TAKE = 3.0 / 8.0;  // weight of the new reading

}  // namespace

void PointWindow::add(int64_t value) {
  ++x1_;
  xs_.push_back(x1_);
  ys_.push_back(value);
  // The 21st reading drops the first, leaving x values 2 to 21.
  if (xs_.size() > LIVE_POINTS) {
    xs_.pop_front();
    ys_.pop_front();
  }
}

void PointWindow::clear() {
  x1_ = 0;
  xs_.clear();
  ys_.clear();
}

void RssiAverage::add(int64_t rssi_dbm) {
  // The average starts at 0, so a first reading of -60 dBm gives -22.5, shown as -22.
  if (rssi_dbm != 0) average_ = average_ * RSSI_KEEP + static_cast<double>(rssi_dbm) * RSSI_TAKE;
}

int64_t RssiAverage::shown() const { return static_cast<int64_t>(std::trunc(average_)); }

int64_t rssi_convert(int64_t raw) { return raw - RSSI_OFFSET_DBM; }

int64_t signed_freq_offset(uint32_t sign_magnitude) { return app_cmds::radio::signed_freq_offset_hz(sign_magnitude); }

int64_t truncated_mean(const std::deque<int64_t>& values) {
  if (values.empty()) return 0;
  // Integer division truncates toward zero, as the title wants.
  return std::accumulate(values.begin(), values.end(), int64_t{0}) / static_cast<int64_t>(values.size());
}

std::optional<int64_t> truncated_median(std::vector<int64_t> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  // Integer division truncates toward zero: -3 and -2 give -2.
  return (values[middle - 1] + values[middle]) / 2;
}

}  // namespace plots
