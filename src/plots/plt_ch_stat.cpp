#include "plots/plt_ch_stat.h"

#include <qcustomplot.h>

#include <algorithm>

#include "app_cmds/app_shell.h"
#include "plots/label_room.h"
#include "plots/plot_export.h"

namespace plots {

namespace {

constexpr const char* WINDOW_TITLE = "Quorvel";
constexpr int WINDOW_WIDTH = 900;  // room for the 40 channel labels
constexpr int WINDOW_HEIGHT = 760;
constexpr double MARKER_SIZE = 7;
constexpr double GAP_STRETCH = 0.5;  // half a plot area between the two areas
// A channel's label runs from its point across the zero line, a positive one down and a
// negative one up: the upper area is tall enough for two of them side by side.
constexpr double UPPER_STRETCH = 1.5;
constexpr double Y_MARGIN_SHARE = 0.15;
constexpr double Y_MARGIN_MIN = 10;
constexpr int LABEL_GAP = 3;  // pixels between marks, and between a mark and the area's edge
constexpr int MARKER_CLEARANCE = int(MARKER_SIZE / 2) + LABEL_GAP;  // from a point to its label
constexpr int FIT_ROUNDS = 2;  // a new range can widen the tick labels, which narrows the area
const QFont TITLE_FONT("sans", 11, QFont::Bold);
const QFont LABEL_FONT("sans", 6);

QCPGraph* scatter_graph(QCPAxisRect* area, const QColor& colour, bool joined) {
  QCPGraph* graph = area->parentPlot()->addGraph(area->axis(QCPAxis::atBottom), area->axis(QCPAxis::atLeft));
  graph->setPen(joined ? QPen(colour, 1.5) : QPen(Qt::NoPen));
  graph->setLineStyle(joined ? QCPGraph::lsLine : QCPGraph::lsNone);
  graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, colour, colour, MARKER_SIZE));
  return graph;
}

// A label starting at its point, a small gap away from it on the side it runs to.
void add_text(QCPAxisRect* area, double x, double y, const std::string& text, double rotation_ccw,
              Qt::Alignment alignment) {
  auto* item = new QCPItemText(area->parentPlot());
  item->setClipAxisRect(area);
  item->setClipToAxisRect(false);  // the ranges are fitted so that nothing needs cutting
  item->position->setAxes(area->axis(QCPAxis::atBottom), area->axis(QCPAxis::atLeft));
  item->position->setCoords(x, y);
  item->setPositionAlignment(alignment);
  item->setRotation(-rotation_ccw);  // the plot library turns clockwise
  item->setFont(LABEL_FONT);
  item->setText(QString::fromStdString(text));
  item->setPadding(QMargins(MARKER_CLEARANCE, alignment & Qt::AlignTop ? LABEL_GAP : 0, 0,
                            alignment & Qt::AlignBottom ? LABEL_GAP : 0));
}

// Above its point or below it.
Qt::Alignment beside(bool above) { return Qt::AlignLeft | (above ? Qt::AlignBottom : Qt::AlignTop); }

void label_area(QCPAxisRect* area, const QString& x_label, const QString& y_label) {
  area->axis(QCPAxis::atBottom)->setLabel(x_label);
  area->axis(QCPAxis::atLeft)->setLabel(y_label);
  area->axis(QCPAxis::atBottom)->grid()->setVisible(true);
  area->axis(QCPAxis::atLeft)->grid()->setVisible(true);
}

void fit_y(QCPAxisRect* area, std::vector<double> ys) {
  ys.push_back(0);
  const auto [low, high] = std::minmax_element(ys.begin(), ys.end());
  const double margin = std::max(Y_MARGIN_MIN, (*high - *low) * Y_MARGIN_SHARE);
  area->axis(QCPAxis::atLeft)->setRange(*low - margin, *high + margin);
}

// What the area's labels and markers need around their points, in pixels, on each axis. The
// plot must be laid out (replotted) for the labels' sizes to be known.
struct AreaNeeds {
  std::vector<AxisNeed> x, y;
};

AreaNeeds needs_of(QCPAxisRect* area, const QCPLegend* legend) {
  AreaNeeds needs;
  QCustomPlot* plot = area->parentPlot();
  // A mark reaching over the legend's columns stays above it.
  const QRect band = legend ? legend->outerRect() : QRect();
  const auto reserve = [&](double right_px) {
    return legend && right_px + LABEL_GAP >= band.left() ? area->rect().bottom() - band.top() + LABEL_GAP : 0.0;
  };
  for (int i = 0; i < plot->itemCount(); ++i) {
    auto* text = qobject_cast<QCPItemText*>(plot->item(i));
    if (!text || text->clipAxisRect() != area) continue;
    const QPointF at = text->position->pixelPosition();
    QPolygonF corners;
    for (QCPItemAnchor* corner : {text->topLeft, text->topRight, text->bottomRight, text->bottomLeft})
      corners << corner->pixelPosition();
    const QRectF box = corners.boundingRect();
    const QPointF coords = text->position->coords();
    // A gap from the area's edges too: its pixels end a pixel off its rectangle's.
    needs.x.push_back({coords.x(), at.x() - box.left() + LABEL_GAP, box.right() - at.x() + LABEL_GAP});
    needs.y.push_back({coords.y(), box.bottom() - at.y() + LABEL_GAP + reserve(box.right()), at.y() - box.top() + LABEL_GAP});
  }
  const double radius = MARKER_SIZE / 2 + LABEL_GAP;
  for (QCPGraph* graph : area->graphs())
    for (auto point = graph->data()->constBegin(); point != graph->data()->constEnd(); ++point) {
      const double right = graph->keyAxis()->coordToPixel(point->key) + radius;
      needs.x.push_back({point->key, radius, radius});
      needs.y.push_back({point->value, radius + reserve(right), radius});
    }
  return needs;
}

void fit_axis(QCPAxis* axis, const std::vector<AxisNeed>& needs, AxisSpan at_least, double length_px) {
  const std::optional<AxisSpan> span = span_with_room(needs, at_least, length_px);
  const AxisSpan chosen = span.value_or(at_least);  // marks longer than the area: the range alone
  axis->setRange(chosen.low, chosen.high);
}

// Widens the ranges of the area from their present ones so that every label and marker lies
// inside it and, with `legend`, above the legend in its lower corner.
void fit_to_marks(QCPAxisRect* area, QCPLegend* legend) {
  QCustomPlot* plot = area->parentPlot();
  const QCPRange x = area->axis(QCPAxis::atBottom)->range(), y = area->axis(QCPAxis::atLeft)->range();
  for (int round = 0; round < FIT_ROUNDS; ++round) {
    plot->replot(QCustomPlot::rpImmediateRefresh);
    const AreaNeeds needs = needs_of(area, legend);
    fit_axis(area->axis(QCPAxis::atBottom), needs.x, {x.lower, x.upper}, area->rect().width());
    fit_axis(area->axis(QCPAxis::atLeft), needs.y, {y.lower, y.upper}, area->rect().height());
  }
}

}  // namespace

PlotChannelStat::PlotChannelStat(const QString& title, const QString& xlabel, const QString& ylabel, QWidget* owner)
    : title_(title), xlabel_(xlabel), ylabel_(ylabel), fig_(new PlotWindow(owner)) {
  fig_->setWindowTitle(WINDOW_TITLE);
  fig_->resize(WINDOW_WIDTH, WINDOW_HEIGHT);
  QCustomPlot* plot = fig_->plot;
  plot->plotLayout()->insertRow(0);
  plot->plotLayout()->addElement(0, 0, new QCPTextElement(plot, title_, TITLE_FONT));
  upper_ = plot->axisRect();
  label_area(upper_, xlabel_, ylabel_);
  fig_->csv = [this] { return csv(); };
  fig_->show();
}

void PlotChannelStat::update_ch_nop(int ch, const ChannelValues& nop, const ChannelValues& phy, bool iscal,
                                    const StepValues* iteration_cap, const StepValues* iteration_delta) {
  if (!fig_ || content_) return;  // drawn once
  const StepValues none{};
  const bool with_steps = iscal && iteration_cap && iteration_delta;
  content_ = channel_stat_content(ch, nop, phy, with_steps ? *iteration_cap : none,
                                  with_steps ? *iteration_delta : none, app_cmds::chip_used);
  if (!with_steps) content_->steps.clear();
  draw_channels(*content_);
  fig_->setWindowTitle(QString::fromStdString(content_->window_title));
  if (with_steps) draw_steps(*content_);
  fit_to_marks(upper_, nullptr);
  if (lower_) fit_to_marks(lower_, fig_->plot->legend);
  fig_->plot->replot();
}

void PlotChannelStat::draw_channels(const ChannelStatContent& content) {
  QCustomPlot* plot = fig_->plot;
  QCPLayoutGrid* layout = plot->plotLayout();
  layout->insertRow(1);
  layout->addElement(1, 0, new QCPTextElement(plot, "Per Channel Result", TITLE_FONT));
  label_area(upper_, "RF Channel", "Offset (Hz)");
  QCPGraph* zero = scatter_graph(upper_, Qt::blue, false);
  QCPGraph* offset = scatter_graph(upper_, Qt::red, false);
  std::vector<double> ys;
  for (const ChannelMark& mark : content.channels) {
    ys.push_back(static_cast<double>(mark.offset));
    if (!mark.calibrated) {
      zero->addData(mark.channel, 0);
      continue;
    }
    offset->addData(mark.channel, static_cast<double>(mark.offset));
    add_text(upper_, mark.channel, static_cast<double>(mark.offset), mark.text, mark.rotation_ccw,
             Qt::AlignLeft | Qt::AlignVCenter);
  }
  zero->removeFromLegend();
  offset->removeFromLegend();
  upper_->axis(QCPAxis::atBottom)->setRange(-1, BLE_CHANNELS);
  fit_y(upper_, ys);
}

void PlotChannelStat::draw_steps(const ChannelStatContent& content) {
  QCustomPlot* plot = fig_->plot;
  QCPLayoutGrid* layout = plot->plotLayout();
  auto* gap = new QCPLayoutElement(plot);
  layout->addElement(layout->rowCount(), 0, gap);
  layout->addElement(layout->rowCount(), 0, new QCPTextElement(plot, "Iteration Result", TITLE_FONT));
  lower_ = new QCPAxisRect(plot);
  layout->addElement(layout->rowCount(), 0, lower_);
  QList<double> stretch;
  for (int row = 0; row < layout->rowCount(); ++row) {
    QCPLayoutElement* element = layout->element(row, 0);
    stretch << (element == gap ? GAP_STRETCH : element == upper_ ? UPPER_STRETCH : 1.0);
  }
  layout->setRowStretchFactors(stretch);

  std::vector<double> ys;
  for (const StepEntry& step : content.steps) {
    // The higher of the two values is labelled above its point, the other below, so the two
    // labels of a step part even where the values are close.
    const bool cap_above = step.cap >= step.delta;
    add_text(lower_, step.step, static_cast<double>(step.cap), step.cap_text, 0, beside(cap_above));
    add_text(lower_, step.step, static_cast<double>(step.delta), step.delta_text, 0, beside(!cap_above));
    ys.push_back(static_cast<double>(step.cap));
    ys.push_back(static_cast<double>(step.delta));
  }
  QCPGraph* caps = scatter_graph(lower_, Qt::red, false);
  caps->setName("cap. value");
  QCPGraph* deltas = scatter_graph(lower_, Qt::blue, true);
  deltas->setName("offset");
  for (const StepEntry& step : content.steps) {
    caps->addData(step.step, static_cast<double>(step.cap));
    deltas->addData(step.step, static_cast<double>(step.delta));
  }
  label_area(lower_, "Iteration", "Offset(Hz) and Cap. Value");
  lower_->axis(QCPAxis::atBottom)->setRange(-0.5, static_cast<double>(content.steps.size()));
  fit_y(lower_, ys);
  upper_->insetLayout()->take(plot->legend);
  lower_->insetLayout()->addElement(plot->legend, Qt::AlignRight | Qt::AlignBottom);
  plot->legend->setVisible(true);
}

QByteArray PlotChannelStat::csv() const {
  std::vector<CsvRow> rows{{"channel", "offset_hz", "cap"}};
  if (!content_) return csv_text(rows);
  for (const ChannelMark& mark : content_->channels)
    rows.push_back({std::to_string(mark.channel), std::to_string(mark.offset), std::to_string(mark.cap)});
  rows.push_back({"step", "cap", "offset_hz"});
  for (const StepEntry& step : content_->steps)
    rows.push_back({std::to_string(step.step), std::to_string(step.cap), std::to_string(step.delta)});
  return csv_text(rows);
}

}  // namespace plots
