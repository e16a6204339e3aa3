#pragma once
// The live frequency-offset plot: signed offsets in hertz, with the mean of those shown in the title.
#include "plots/live_plot.h"

namespace plots {

class FreqOffsetPlot : public LivePlot {
 public:
  explicit FreqOffsetPlot(QWidget* owner);
  // Takes the offset in hertz, signed; dropped while the window is closed.
  void update(int64_t offset);

 protected:
  void clear_average() override {}
};

}  // namespace plots
