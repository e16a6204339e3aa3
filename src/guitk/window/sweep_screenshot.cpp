#include "guitk/window/sweep_screenshot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollArea>
#include <QTimer>
#include <iostream>
#include <qcustomplot.h>

#include "guitk/window/gui_tk.h"
#include "guitk/tabs/interface_tab.h"
#include "guitk/tabs/sweep_tab.h"

namespace guitk {

namespace {

constexpr const char* SCREENSHOT_DWELL_MS = "40";
constexpr int SWEEP_WAIT_MS = 60000;
constexpr int POLL_MS = 20;

// Lets the window run (the rows arrive as posted calls) until the sweep is over.
bool wait_for_end(const SweepTab& tab) {
  QElapsedTimer waited;
  waited.start();
  while (tab.running() && waited.elapsed() < SWEEP_WAIT_MS) {
    QEventLoop loop;
    QTimer::singleShot(POLL_MS, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return !tab.running();
}

}  // namespace

void save_sweep_screenshot(GuiTk& gui, const QString& directory) {
  SweepTab& tab = *gui.built(gui.tab_sweep);
  if (!gui.is_com_ready()) gui.tab_if->open_com();
  // At the window's start size, as a user first sees it, with the chart scrolled into view.
  gui.tabCtrl->setCurrentWidget(&tab);
  tab.dwell_str->setText(SCREENSHOT_DWELL_MS);
  tab.do_start_sweep();
  const bool finished = wait_for_end(tab);
  if (auto* scroll = tab.findChild<QScrollArea*>()) scroll->ensureWidgetVisible(tab.chart_plot, 0, 0);
  const QString path = QDir(directory).filePath("sweep.png");
  const bool saved = finished && gui.grab().save(path);
  std::cout << (saved ? "saved " : "could not save ") << path.toStdString() << std::endl;
}

}  // namespace guitk
