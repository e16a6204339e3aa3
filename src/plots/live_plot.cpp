/*
 * Shows readings in a plot window of their own. setup_plot builds the window with one graph and
 * LIVE_POINTS hidden value labels. Subclasses push readings through show_reading, and draw
 * rewrites the graph, the labels, the ranges and the average in the title. Readings are ignored
 * until setup_plot has run. Closing the window runs handle_close through the window's on_close: it
 * clears the points and the subclass average and lets a later setup_plot open a fresh window.
 * `init_plot_ready` is the only state the polling thread reads.
 */
#include "plots/live_plot.h"

#include <qcustomplot.h>

#include <algorithm>

#include "plots/plot_export.h"

namespace plots {

namespace {

constexpr const char* X_LABEL = "Count";
constexpr double LABEL_ROTATION_CW = -45;  // the value labels rise at 45 degrees
constexpr double X_MARGIN = 1;
constexpr double Y_MARGIN_SHARE = 0.25;    // room above the points for their rotated labels
constexpr double Y_MARGIN_MIN = 5;
constexpr double MARKER_SIZE = 6;
constexpr double LINE_WIDTH = 1;  // a wider antialiased line costs twice the redraw

QByteArray points_csv(const PointWindow& points) {
  std::vector<CsvRow> rows{{"x", "value"}};
  for (size_t i = 0; i < points.xs().size(); ++i)
    rows.push_back({std::to_string(points.xs()[i]), std::to_string(points.ys()[i])});
  return csv_text(rows);
}

}  // namespace

LivePlot::LivePlot(LivePlotLook look, QWidget* owner) : look_(look), owner_(owner) {}

LivePlot::~LivePlot() {
  // Unhooked first: the subclass part is already destroyed here, so handle_close and its
  // clear_average must not run from the window.
  if (fig_) {
    fig_->on_close = nullptr;
    delete fig_.data();
  }
}

void LivePlot::setup_plot() {
  if (is_presenting()) return;
  fig_ = new PlotWindow(owner_);
  QCustomPlot* plot = fig_->plot;
  plot->plotLayout()->insertRow(0);
  title_ = new QCPTextElement(plot, look_.title_at_opening, QFont("sans", 12, QFont::Bold));
  plot->plotLayout()->addElement(0, 0, title_);
  plot->xAxis->setLabel(X_LABEL);
  plot->yAxis->setLabel(look_.y_label);
  QCPGraph* graph = plot->addGraph();
  graph->setPen(QPen(look_.line, LINE_WIDTH));
  graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, look_.line, look_.line, MARKER_SIZE));
  // These labels are the plot's only items, so draw finds point i's label as item i.
  for (int i = 0; i < LIVE_POINTS; ++i) {
    auto* label = new QCPItemText(plot);
    label->setPositionAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    label->setRotation(LABEL_ROTATION_CW);
    label->setVisible(false);
  }
  fig_->setWindowTitle(look_.title_at_opening);
  fig_->csv = [this] { return points_csv(points_); };
  fig_->on_close = [this] { handle_close(); };
  init_plot_ready = true;
  fig_->show();
}

void LivePlot::handle_close() {
  init_plot_ready = false;
  points_.clear();
  clear_average();
  title_ = nullptr;
  if (on_closed) on_closed();
}

QString LivePlot::title() const { return title_ ? title_->text() : QString(); }

void LivePlot::show_reading(int64_t value, const std::function<int64_t()>& average) {
  // fig_ is a guarded pointer, and it turns null once the window, which deletes itself on close,
  // is gone.
  if (!is_presenting() || !fig_) return;
  points_.add(value);
  draw(average());
}

void LivePlot::draw(int64_t average) {
  QCustomPlot* plot = fig_->plot;
  QVector<double> xs(points_.xs().begin(), points_.xs().end());
  QVector<double> ys(points_.ys().begin(), points_.ys().end());
  plot->graph(0)->setData(xs, ys, true);
  for (int i = 0; i < plot->itemCount(); ++i) {
    auto* label = static_cast<QCPItemText*>(plot->item(i));
    const bool used = i < ys.size();
    label->setVisible(used);
    if (!used) continue;
    label->position->setCoords(xs[i], ys[i]);
    label->setText(QString::number(static_cast<qint64>(ys[i])));
  }
  // Clearing the area for the new points drops the labels and grid set at opening.
  plot->xAxis->setLabel(QString());
  plot->yAxis->setLabel(QString());
  plot->xAxis->grid()->setVisible(false);
  plot->yAxis->grid()->setVisible(false);
  // ys is never empty here, because show_reading has just added a point. Example: values from -60
  // to -40 give a margin of max(5, 20 × 0.25) = 5 and a range of -65 to -30; the doubled margin
  // above leaves room for the rising labels.
  const auto [low, high] = std::minmax_element(ys.begin(), ys.end());
  const double margin = std::max(Y_MARGIN_MIN, (*high - *low) * Y_MARGIN_SHARE);
  plot->xAxis->setRange(xs.front() - X_MARGIN, xs.back() + X_MARGIN);
  plot->yAxis->setRange(*low - margin, *high + 2 * margin);
  title_->setText(QString(look_.title_with_average) + QString::number(average));
  // Queued: readings that arrive faster than the screen refreshes share one repaint.
  plot->replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace plots
