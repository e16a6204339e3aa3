#pragma once
// The "16M CAL." tab: live RSSI and frequency-offset polling into their plots, the 16 MHz
// crystal's capacitance set by hand, and its interactive calibration with a pop-up per step.
#include <QEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "guitk/widgets/checked_entry.h"
#include "guitk/widgets/delta_popup.h"
#include "guitk/widgets/hover_button.h"
#include "utility/reading_poller.h"
#include "guitk/window/shared_state.h"
#include "app_cmds/xtal_cap_search.h"
#include "plots/ch_stat_content.h"

namespace plots {
class LivePlot;
class RssiPlot;
class FreqOffsetPlot;
class PlotChannelStat;
}  // namespace plots

namespace guitk {

// A frequency meter on the virtual chip: the chip's port and what the meter reads now. Its
// reading is shown in the pop-up only while the engine talks to that port.
struct FrequencyMeter {
  std::string port;
  std::function<int64_t()> read_hz;
};

// A reading posted from a polling thread to the GUI thread, the value in `x`.
class PlotReadingEvent : public QEvent {
 public:
  static const QEvent::Type PLOT_RSSI;         // "<<Plot_Rssi>>"
  static const QEvent::Type PLOT_FREQ_OFFSET;  // "<<Plot_Freq_Offset>>"
  PlotReadingEvent(QEvent::Type type, int64_t value) : QEvent(type), x(value) {}
  const int64_t x;
};

class CalTab : public QWidget {
 public:
  static constexpr const char* TITLE = "16M CAL.";
  // What the calibration asks for each probe: the error entered, nothing for an empty entry.
  using DeltaSource = std::function<std::optional<int64_t>(const app_cmds::CapProbe&)>;

  explicit CalTab(SharedState& shared);
  ~CalTab() override;
  void layout_tabCal();

  void do_read_rssi();
  void do_read_freq_offset();
  void do_freq_cal_force();
  void do_freq_cal();
  void do_calplot();
  void do_calzero_data();
  void event_handle_plot_rssi(int64_t x);
  void event_handle_plot_freq_offset(int64_t x);

  // The calibration on channel `ch` with its answers from `ask`.
  void run_freq_cal(int ch, const DeltaSource& ask);
  // Shows the pop-up for `run` and waits, the event loop running, until it is closed.
  std::optional<int64_t> popup_freq_offset_delta(int run);
  // What the virtual chip's meter reads now, when the engine talks to it.
  std::optional<int64_t> meter_reading() const;

  // Ends both polling threads and waits for them (window closing, engine replaced).
  void stop_polling();
  // The RSSI plot and the frequency-offset plot.
  std::array<plots::LivePlot*, 2> live_plots() const;

  FrequencyMeter frequency_meter;

  CheckedEntry* rssi_read_timeout_str = nullptr;
  CheckedEntry* freqoffset_read_timeout_str = nullptr;
  CheckedEntry* xtal16M_force_str = nullptr;
  CheckedEntry* xtal16M_ch_str = nullptr;
  QString text_read_rssi;
  QString text_read_freqoffset;
  TextVar calibration_result_str;
  TextVar freqoffset_result_str;
  QString delta_freq_str;
  QPointer<DeltaPopup> win_delta_freq;
  plots::ChannelValues xtal16M_cap{};
  plots::ChannelValues xtal16M_delta{};
  plots::StepValues xtal16M_cap_iteration{};
  plots::StepValues xtal16M_delta_iteration{};

  std::unique_ptr<plots::RssiPlot> rssi_plot;
  std::unique_ptr<plots::FreqOffsetPlot> freq_offset_plot;
  std::vector<std::unique_ptr<plots::PlotChannelStat>> cal_plots;  // one per "Cal. Plot" press

  HoverButton* btn_read_rssi = nullptr;
  HoverButton* btn_read_freq_offset = nullptr;
  HoverButton* btn_cap_set = nullptr;
  HoverButton* btn_freq_cal = nullptr;
  HoverButton* btn_calplot = nullptr;
  HoverButton* btn_calzero = nullptr;
  QLabel* calibration_result_line = nullptr;
  QLabel* freqoffset_result_line = nullptr;

 protected:
  bool event(QEvent* event) override;
  // Sees the main window close, so a pop-up's wait ends with it.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layout_result_line(QGridLayout* grid, TextVar& text, QLabel*& line, int row);
  void layout_plot_buttons(QGridLayout* grid, int row);
  void watch_period(CheckedEntry* entry, std::atomic<int>& period);
  ReadingPoller::Job polling_job(const plots::LivePlot& plot, const std::atomic<int>& period, const char* what);
  void record_answered_steps(const app_cmds::XtalCapSearch& search);
  void finish_freq_cal(int ch, const app_cmds::XtalCapSearch& search);
  // The engine was replaced: polling stops and the plot windows close.
  void release_engine();

  SharedState& shared_;
  std::atomic<int> rssi_period_ms_;
  std::atomic<int> freqoffset_period_ms_;
  ReadingPoller rssi_poller_;
  ReadingPoller freqoffset_poller_;
  bool calibrating_ = false;
  bool main_window_closing_ = false;
  QEventLoop* popup_wait_ = nullptr;
};

}  // namespace guitk
