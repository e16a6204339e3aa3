/*
 * Builds and fills a bar chart of packet error rate per BLE channel on a QCustomPlot the caller
 * owns. The constructor lays out the title, a legend row, the axes, three bar series (pass, fail,
 * ERROR) and a dashed limit graph, then calls clear. Each add_row appends one bar to the series
 * chosen by the row's outcome and keeps the row.
 */
#include "plots/sweep_chart.h"

#include <qcustomplot.h>

namespace plots {

namespace {

using app_cmds::sweep::SweepOutcome;
using app_cmds::sweep::SweepRow;

constexpr double BAND_LEFT = -1, BAND_RIGHT = 40;  // room for the bars of channels 0 and 39
constexpr double PER_TOP = 105;
constexpr double BAR_WIDTH = 0.8;
constexpr double ERROR_BAR_HEIGHT = 100;  // an ERROR channel shows as a full grey bar: nothing known
constexpr double LEGEND_ROW_STRETCH = 0.001;  // as tall as the legend, no more
const QColor PASS_COLOUR(46, 160, 67);
const QColor FAIL_COLOUR(215, 58, 73);
const QColor ERROR_COLOUR(150, 150, 150);
const QColor LIMIT_COLOUR(30, 30, 30);

// Each outcome series gets the same width, a fill in its colour and an outline one shade darker.
QCPBars* make_bars(QCustomPlot* plot, const QColor& colour, const QString& name) {
  auto* bars = new QCPBars(plot->xAxis, plot->yAxis);
  bars->setWidth(BAR_WIDTH);
  bars->setPen(QPen(colour.darker(130)));
  bars->setBrush(colour);
  bars->setName(name);
  return bars;
}

}  // namespace

SweepChart::SweepChart(QCustomPlot* plot) : plot_(plot) {
  // Row 0 takes the title above the axis rect; the legend row is inserted later at index 1,
  // between the two.
  plot_->plotLayout()->insertRow(0);
  plot_->plotLayout()->addElement(0, 0, new QCPTextElement(plot_, "Packet error rate per channel"));
  plot_->xAxis->setLabel("Channel (Frequency = 2402 + 2 x N MHz)");
  plot_->yAxis->setLabel("PER (%)");
  plot_->xAxis->setRange(BAND_LEFT, BAND_RIGHT);
  plot_->yAxis->setRange(0, PER_TOP);
  QSharedPointer<QCPAxisTickerFixed> ticker(new QCPAxisTickerFixed);
  ticker->setTickStep(2);
  plot_->xAxis->setTicker(ticker);
  pass_ = make_bars(plot_, PASS_COLOUR, "pass");
  fail_ = make_bars(plot_, FAIL_COLOUR, "fail");
  error_ = make_bars(plot_, ERROR_COLOUR, "ERROR");
  limit_ = plot_->addGraph();
  limit_->setPen(QPen(LIMIT_COLOUR, 1.5, Qt::DashLine));
  // The legend gets a row of its own under the title: inside the axes it would hide the bars
  // of the first channels.
  plot_->legend->setVisible(true);
  // The legend has to leave the axis rect's inset layout before the grid can take it, and simplify
  // then drops the empty cell it leaves behind.
  plot_->axisRect()->insetLayout()->take(plot_->legend);
  plot_->axisRect()->insetLayout()->simplify();
  plot_->plotLayout()->insertRow(1);
  plot_->plotLayout()->addElement(1, 0, plot_->legend);
  plot_->plotLayout()->setRowStretchFactor(1, LEGEND_ROW_STRETCH);
  plot_->legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
  plot_->legend->setMargins(QMargins(4, 1, 4, 1));
  // Without this call the limit graph would have no data and no name until the first explicit
  // clear.
  clear(app_cmds::sweep::DEFAULT_PER_LIMIT_PCT);
}

void SweepChart::clear(double limit_pct) {
  rows_.clear();
  for (QCPBars* bars : {pass_, fail_, error_}) bars->data()->clear();
  limit_->setData({BAND_LEFT, BAND_RIGHT}, {limit_pct, limit_pct});
  limit_->setName(QString("limit %1 %").arg(limit_pct));
  plot_->replot();
}

// ERROR, and any value other than PASS or FAIL, falls through to the grey series.
QCPBars* SweepChart::bars_for(SweepOutcome outcome) const {
  switch (outcome) {
    case SweepOutcome::PASS:
      return pass_;
    case SweepOutcome::FAIL:
      return fail_;
    case SweepOutcome::ERROR:
      break;
  }
  return error_;
}

void SweepChart::add_row(const SweepRow& row) {
  rows_.push_back(row);
  // The bar sits at the channel number; a row without per_pct is drawn at height 100.
  bars_for(row.outcome)->addData(row.channel, row.per_pct.value_or(ERROR_BAR_HEIGHT));
  plot_->replot();
}

}  // namespace plots
