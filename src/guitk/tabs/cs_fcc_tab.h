#pragma once
// The "CS FCC Test" tab: the channel-sounding transmissions for regulatory measurements on
// TIBRO_1X, a receive test on the same channel, and the two background transmissions (hop and
// test mode 2 retrigger), whose loops live in cs_workers; this tab only starts, stops and
// displays them.
#include <QLabel>
#include <QSlider>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cs_workers/cs_live_settings.h"
#include "cs_workers/hop_transmission.h"
#include "cs_workers/tx_retrigger.h"
#include "guitk/widgets/checked_entry.h"
#include "cs_workers/cs_fcc_rules.h"
#include "guitk/widgets/hover_button.h"
#include "guitk/window/queued_status.h"
#include "guitk/window/shared_state.h"

class QCheckBox;
class QComboBox;
class QGridLayout;

namespace guitk {

class CsFccTab : public QWidget {
 public:
  static constexpr const char* TITLE = "CS FCC Test";
  static bool shown_for(ChipFamily family) { return family == ChipFamily::TIBRO_1X; }

  explicit CsFccTab(SharedState& shared);
  ~CsFccTab() override;

  void layout_tab_cs_fcc();
  void update_cs_fcc_txpower(ChipFamily chip_family);
  // How long a stop waits for its worker (tests shorten it).
  void set_worker_timings(const cs_workers::CsWorkerTimings& timings) { worker_timings_ = timings; }
  // The tab is about to hide: the running transmissions are stopped as by their buttons (the
  // CS stop included) while those buttons can still be reached.
  void stop_running_workers();
  // The window closes: both workers end and are joined; nothing is sent to the chip.
  void end_workers();

  // ---- Controls mirrored into their entries ------------------------------------------------
  void show_tx_channel_cs_fcc(int position);
  void show_pkt_payload_cs_fcc();
  void show_phy_cs_fcc();
  void show_tx_pwr_cs_fcc();
  void show_test_data_len_cs_fcc(int value);
  void show_retrigger_interval_cs_fcc(int hundredths);
  void show_hop_sleep_time_cs_fcc(int hundredths);
  void show_override_cs_fcc();
  void toggle_override_cs_fcc();

  // ---- Focus-out checks ----------------------------------------------------------------------
  bool channel_focusout_cs_fcc();
  bool pkttype_focusout_cs_fcc();
  bool txpwr_focusout_cs_fcc();
  bool datalen_focusout_cs_fcc();
  bool retrigger_interval_focusout_cs_fcc();
  bool hop_sleep_time_focusout_cs_fcc();
  bool override_focusout_cs_fcc();

  // ---- Buttons -------------------------------------------------------------------------------
  void do_reset_cs_fcc();
  void do_txtest_cs_fcc();
  void do_stoptx_cs_fcc();
  void do_rxtest_cs_fcc();
  void do_stoprx_cs_fcc();
  void do_start_hop_tx_cs_fcc();
  void do_stop_hop_tx_cs_fcc();
  void _start_tx_retrigger_cs_fcc(int64_t channel, int64_t power, int64_t t_sw_time = 0,
                                  int64_t tone_antenna_config_selection = 0, int64_t tone_extension = 0);
  void do_stop_tx_retrigger_cs_fcc();

  bool hop_tx_running_cs_fcc() const { return hop_.hop_tx_running_cs_fcc(); }
  bool tx_retrigger_running_cs_fcc() const { return retrigger_.tx_retrigger_running_cs_fcc(); }
  bool test_mode2() const;
  int mode2_tx_power_override_code() const { return override_code_; }
  const cs_workers::CsLiveSettings& live_settings() const { return live_; }

  // ---- Widgets and values --------------------------------------------------------------------
  QSlider* tx_channel_int_cs_fcc = nullptr;
  CheckedEntry* tx_channel_str_cs_fcc = nullptr;
  QComboBox* pkt_payload_select_cs_fcc = nullptr;
  CheckedEntry* pkt_payload_str_cs_fcc = nullptr;
  QComboBox* pkt_phy_select_cs_fcc = nullptr;
  std::string pkt_phy_str_cs_fcc = "0";
  bool enable_infinite_cs_fcc = false;
  QComboBox* pkt_tx_pwr_select_cs_fcc = nullptr;
  CheckedEntry* pkt_tx_pwr_str_cs_fcc = nullptr;
  std::vector<int> pkt_tx_pwr_values_cs_fcc;
  QSlider* test_data_len_int_cs_fcc = nullptr;
  CheckedEntry* test_data_len_str_cs_fcc = nullptr;
  QSlider* tx_retrigger_interval_float_cs_fcc = nullptr;  // hundredths of a second
  CheckedEntry* tx_retrigger_interval_str_cs_fcc = nullptr;
  QSlider* hop_tx_sleep_time_float_cs_fcc = nullptr;  // hundredths of a second
  CheckedEntry* hop_tx_sleep_time_str_cs_fcc = nullptr;
  QCheckBox* mode2_tx_power_override_enabled_cs_fcc = nullptr;
  QComboBox* mode2_tx_power_override_select_cs_fcc = nullptr;
  CheckedEntry* mode2_tx_power_override_str_cs_fcc = nullptr;
  int mode2_tx_power_override_int_cs_fcc = cs_workers::OVERRIDE_DEFAULT_POSITION;
  QComboBox* mode2_t_sw_time_select_cs_fcc = nullptr;
  QComboBox* mode2_tone_antenna_config_select_cs_fcc = nullptr;
  QComboBox* mode2_tone_extension_select_cs_fcc = nullptr;

  HoverButton* btn_reset = nullptr;
  HoverButton* btn_txtest = nullptr;
  HoverButton* btn_stoptx = nullptr;
  HoverButton* btn_rxtest = nullptr;
  HoverButton* btn_stoprx = nullptr;
  HoverButton* btn_start_hop_tx = nullptr;
  HoverButton* btn_stop_hop_tx = nullptr;
  QLabel* status_line = nullptr;
  TextVar status_str_cs_fcc;

 private:
  void layout_inputs(QGridLayout* grid);
  void layout_buttons(QGridLayout* grid);
  void layout_mode2(QGridLayout* grid);
  void apply_control_states();
  void set_override(int position);
  void set_override_code(int code);
  // After whatever the workers reported before.
  void show_status(const QString& text);
  // Whether a stop should act: with the port open, or to end a worker left running on a closed
  // port (then no CS stop command can go out).
  bool stop_allowed(bool worker_running) const;

  SharedState& shared_;
  cs_workers::CsWorkerTimings worker_timings_;
  cs_workers::CsLiveSettings live_;
  int override_code_ = cs_workers::CS_DEFAULT_TX_POWER;
  QueuedStatus status_sink_{status_str_cs_fcc};
  // Last: their threads end before anything they report to or read goes.
  cs_workers::HopTransmission hop_;
  cs_workers::TxRetrigger retrigger_;
};

}  // namespace guitk
