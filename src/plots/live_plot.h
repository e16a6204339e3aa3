#pragma once
// What the RSSI and frequency-offset plots share: a window of its own showing the last 20
// readings joined by a line, each labelled with its value, and an average in the title. It
// lives on the GUI thread; the polling thread only reads `is_presenting`.
#include <QColor>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>

#include "plots/plot_math.h"
#include "plots/plot_window.h"

class QCPTextElement;

namespace plots {

struct LivePlotLook {
  const char* title_at_opening;
  const char* y_label;
  const char* title_with_average;  // followed by the average
  QColor line;
};

class LivePlot {
 public:
  LivePlot(LivePlotLook look, QWidget* owner);
  virtual ~LivePlot();
  LivePlot(const LivePlot&) = delete;
  LivePlot& operator=(const LivePlot&) = delete;

  // Opens the window unless it is open already.
  void setup_plot();
  bool is_presenting() const { return init_plot_ready.load(); }
  // The user closed the window: forget the readings.
  void handle_close();

  PlotWindow* window() const { return fig_; }
  const PointWindow& points() const { return points_; }
  int64_t x1() const { return points_.count(); }
  QString title() const;

  std::function<void()> on_closed;  // after handle_close, for the owner of the polling thread

 protected:
  // Adds a reading to the window of points and redraws with `average` in the title.
  void show_reading(int64_t value, const std::function<int64_t()>& average);
  virtual void clear_average() = 0;

 private:
  void draw(int64_t average);

  LivePlotLook look_;
  QWidget* owner_;
  std::atomic<bool> init_plot_ready{false};
  QPointer<PlotWindow> fig_;
  QCPTextElement* title_ = nullptr;
  PointWindow points_;
};

}  // namespace plots
