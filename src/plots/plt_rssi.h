#pragma once
// The live RSSI plot: raw RSSI bytes shown in dBm, with their exponential average in the title.
#include "plots/live_plot.h"

namespace plots {

class RssiPlot : public LivePlot {
 public:
  explicit RssiPlot(QWidget* owner);
  // Takes the raw byte (0 to 255) as the engine reads it; dropped while the window is closed.
  void update(int64_t raw);
  static int64_t rssi_convert(int64_t x) { return plots::rssi_convert(x); }
  const RssiAverage& rssi_avg() const { return rssi_avg_; }

 protected:
  void clear_average() override { rssi_avg_.clear(); }

 private:
  RssiAverage rssi_avg_;
};

}  // namespace plots
