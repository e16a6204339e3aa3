#pragma once
// The channel statistics plot: in a window of its own, the last calibration result of every BLE
// channel above and the steps of the last calibration below. Drawn once; a new press makes a
// new window.
#include <QPointer>
#include <QString>
#include <optional>

#include "plots/ch_stat_content.h"
#include "plots/plot_window.h"

class QCPAxisRect;

namespace plots {

class PlotChannelStat {
 public:
  PlotChannelStat(const QString& title = {}, const QString& xlabel = {}, const QString& ylabel = {},
                  QWidget* owner = nullptr);

  // Calibration mode (`iscal`) draws both areas; otherwise only the per-channel area.
  void update_ch_nop(int ch, const ChannelValues& nop, const ChannelValues& phy, bool iscal = false,
                     const StepValues* iteration_cap = nullptr, const StepValues* iteration_delta = nullptr);

  PlotWindow* window() const { return fig_; }
  QCPAxisRect* upper() const { return upper_; }
  QCPAxisRect* lower() const { return lower_; }
  const std::optional<ChannelStatContent>& content() const { return content_; }

 private:
  void draw_channels(const ChannelStatContent& content);
  void draw_steps(const ChannelStatContent& content);
  QByteArray csv() const;

  QString title_, xlabel_, ylabel_;
  QPointer<PlotWindow> fig_;
  QCPAxisRect* upper_ = nullptr;
  QCPAxisRect* lower_ = nullptr;
  std::optional<ChannelStatContent> content_;
};

}  // namespace plots
