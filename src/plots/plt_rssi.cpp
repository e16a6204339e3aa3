/*
 * Live RSSI plot: each raw reading is converted first, and the running average is fed only with
 * readings that arrive while the plot is presenting.
 */
#include "plots/plt_rssi.h"

#include <QColor>

namespace plots {

RssiPlot::RssiPlot(QWidget* owner)
    : LivePlot({"RSSI Report", "dBm", "Quorvel-BLE RSSI Report: Avg. rssi=", QColor(Qt::blue)}, owner) {}

void RssiPlot::update(int64_t raw) {
  const int64_t rssi = rssi_convert(raw);
  if (!is_presenting()) return;
  show_reading(rssi, [this, rssi] {
    rssi_avg_.add(rssi);
    return rssi_avg_.shown();
  });
}

}  // namespace plots
