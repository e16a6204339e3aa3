#pragma once
// The "Sweep" tab: the settings of a channel sweep, Start and Stop, its progress, a live bar
// chart of the packet error rate per channel and the rows as a table. The sweep itself runs in
// the engine's core on a thread this tab owns; the tab only reads its fields and shows results.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app_cmds/channel_sweep.h"
#include "guitk/widgets/checked_entry.h"
#include "guitk/window/shared_state.h"

class QCustomPlot;
class QGridLayout;

namespace plots {
class SweepChart;
}

namespace guitk {

class SweepTab : public QWidget {
 public:
  static constexpr const char* TITLE = "Sweep";
  static constexpr const char* SIM_GOLDEN_TEXT = "Sondel virtual golden unit";
  static constexpr const char* MODE_LINK_TEXT = "Golden unit";
  static constexpr const char* MODE_GENERATOR_TEXT = "Signal generator";

  explicit SweepTab(SharedState& shared);
  ~SweepTab() override;

  void layout_tab_sweep();
  // With the in-process virtual chip: the golden unit it offers, first in the port list.
  void offer_sim_golden(std::function<std::string()> port);

  void do_start_sweep();
  void do_stop_sweep();
  // Stops a running sweep and waits for its thread (window closing, engine replaced).
  void end_sweep();
  bool running() const { return sweep_ != nullptr; }
  // Saves the chart's PNG and the rows' CSV named after `chosen`; true when both were written.
  bool save_to(const QString& chosen);
  void do_save();

  CheckedEntry* chans_str = nullptr;
  CheckedEntry* dwell_str = nullptr;
  QComboBox* phy_list = nullptr;
  CheckedEntry* len_str = nullptr;
  QComboBox* payload_list = nullptr;
  CheckedEntry* pwr_str = nullptr;
  CheckedEntry* limit_str = nullptr;
  QComboBox* mode_list = nullptr;
  QComboBox* golden_port_list = nullptr;
  QCheckBox* dut_tx_check = nullptr;
  CheckedEntry* expect_str = nullptr;
  QPushButton* btn_start = nullptr;
  QPushButton* btn_stop = nullptr;
  QPushButton* btn_save = nullptr;
  QProgressBar* progress = nullptr;
  QLabel* status = nullptr;
  QCustomPlot* chart_plot = nullptr;
  QTableWidget* table = nullptr;
  std::function<QString()> choose_path;  // the save dialog unless replaced
  std::unique_ptr<plots::SweepChart> chart;

 private:
  std::optional<app_cmds::sweep::SweepSettings> read_settings();
  void layout_settings(QGridLayout* grid);
  void show_progress(const app_cmds::sweep::SweepProgress& p);
  void show_row(const app_cmds::sweep::SweepRow& row);
  void sweep_finished(bool stopped, const std::string& ended_by = "");
  void set_running(bool running);
  void report(const QString& text);

  SharedState& shared_;
  std::function<std::string()> sim_golden_port_;
  std::shared_ptr<app_cmds::AppShell> engine_;  // kept alive while the sweep uses it
  std::unique_ptr<app_cmds::sweep::ChannelSweep> sweep_;
  std::thread thread_;
  std::string conditions_;  // of the sweep shown, for its CSV file
};

}  // namespace guitk
