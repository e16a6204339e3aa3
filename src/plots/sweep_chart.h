#pragma once
// The channel sweep's live chart: PER per channel as bars coloured by outcome, the PER limit as a
// line across the band, filled in as each channel finishes.
#include <vector>

#include "app_cmds/sweep_rows.h"

class QCustomPlot;
class QCPBars;
class QCPGraph;

namespace plots {

class SweepChart {
 public:
  // Draws into `plot`, which the caller owns.
  explicit SweepChart(QCustomPlot* plot);

  // Empties the chart for a new sweep with this limit.
  void clear(double limit_pct);
  void add_row(const app_cmds::sweep::SweepRow& row);

  const std::vector<app_cmds::sweep::SweepRow>& rows() const { return rows_; }
  QCustomPlot* plot() const { return plot_; }

 private:
  QCPBars* bars_for(app_cmds::sweep::SweepOutcome outcome) const;

  QCustomPlot* plot_;
  QCPBars* pass_ = nullptr;
  QCPBars* fail_ = nullptr;
  QCPBars* error_ = nullptr;
  QCPGraph* limit_ = nullptr;
  std::vector<app_cmds::sweep::SweepRow> rows_;
};

}  // namespace plots
