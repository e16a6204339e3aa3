/*
 * Makes the documentation pictures of the calibration tab's plots. It builds the tab and opens the
 * port if needed. When the tab's meter can read a frequency, it calibrates five channels from that
 * meter. Next it sets both live plots to a 20 ms period, lets them poll for 1.5 s and grabs their
 * windows, then draws channel 19's calibration plot and grabs it. Last it closes the plot windows
 * and stops polling.
 */
#include "guitk/window/plot_screenshots.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <iostream>

#include "guitk/tabs/cal_tab.h"
#include "guitk/window/gui_tk.h"
#include "guitk/tabs/interface_tab.h"
#include "plots/plt_ch_stat.h"
#include "plots/plt_freqoffset.h"
#include "plots/plt_rssi.h"

namespace guitk {

namespace {

constexpr const char* SCREENSHOT_PERIOD_MS = "20";
// At a 20 ms period, 1500 ms gives about 75 readings.
constexpr int POLLING_SHOWN_MS = 1500;  // enough readings to fill the 20 points
constexpr int CALIBRATED_CHANNELS[] = {0, 7, 19, 26, 39};

// A local event loop, so polling timers and redraws keep running during the wait.
void wait_ms(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void save(QWidget* window, const QString& directory, const char* name) {
  const QString path = QDir(directory).filePath(name);
  // A null window counts as not saved and prints "could not save".
  const bool saved = window && window->grab().save(path);
  std::cout << (saved ? "saved " : "could not save ") << path.toStdString() << std::endl;
}

}  // namespace

void save_plot_screenshots(GuiTk& gui, const QString& directory) {
  CalTab& tab = *gui.built(gui.tab_cal);
  // Opening may fail; the next line tests the port again and skips the calibrations then.
  if (!gui.is_com_ready()) gui.tab_if->open_com();
  if (gui.is_com_ready() && tab.frequency_meter.read_hz) {
    const auto meter = [&tab](const app_cmds::CapProbe&) { return tab.meter_reading(); };
    for (int ch : CALIBRATED_CHANNELS) tab.run_freq_cal(ch, meter);
  }
  tab.rssi_read_timeout_str->setText(SCREENSHOT_PERIOD_MS);
  tab.freqoffset_read_timeout_str->setText(SCREENSHOT_PERIOD_MS);
  tab.do_read_rssi();
  tab.do_read_freq_offset();
  wait_ms(POLLING_SHOWN_MS);
  save(tab.rssi_plot->window(), directory, "rssi_plot.png");
  save(tab.freq_offset_plot->window(), directory, "freq_offset_plot.png");
  tab.xtal16M_ch_str->setText("19");
  tab.do_calplot();
  // Lets the new plot window appear and paint before it is grabbed.
  QApplication::processEvents();
  // The newest calibration plot is the last in the list.
  save(tab.cal_plots.empty() ? nullptr : tab.cal_plots.back()->window(), directory, "cal_plot.png");
  for (plots::LivePlot* plot : tab.live_plots())
    if (plot->window()) plot->window()->close();
  tab.stop_polling();
}

}  // namespace guitk
