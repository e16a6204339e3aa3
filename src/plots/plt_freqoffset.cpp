/*
 * Live frequency-offset plot whose title figure is truncated_mean over the y values of the points
 * currently plotted.
 */
#include "plots/plt_freqoffset.h"

namespace plots {

FreqOffsetPlot::FreqOffsetPlot(QWidget* owner)
    : LivePlot({"Freq. Offset Report", "Hz", "Quorvel-BLE Freq. Offset Report: Avg. offset=", QColor(Qt::red)},
               owner) {}

void FreqOffsetPlot::update(int64_t offset) {
  show_reading(offset, [this] { return truncated_mean(points().ys()); });
}

}  // namespace plots
