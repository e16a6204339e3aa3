/*
 * Builds and drives the CS FCC page: sliders and lists mirrored into text entries, buttons that
 * send test commands through the shared command shell, and two background workers, hop and
 * retrigger. The PHY list sets the PHY code and continuous flag, and apply_control_states uses
 * them to open either the packet rows or the mode 2 rows. A control's change writes its entry. An
 * entry's focus-out check parses the text, moves the control, and on bad input calls
 * input_parameter_invalid, mostly after restoring a default. Interval and override values go into
 * live_, which both workers were given at construction. Commands need shared_.is_com_ready(),
 * though a running worker can always be stopped.
 */
#include "guitk/tabs/cs_fcc_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QSignalBlocker>
#include <chrono>
#include <cmath>
#include <thread>

#include "cs_workers/cs_fcc_rules.h"
#include "guitk/window/responsive_wait.h"
#include "guitk/widgets/widget_styles.h"
#include "ui_res/number_text.h"
#include "utility/dbg_print.h"

namespace guitk {

using namespace cs_workers;  // the tab's tables and input rules

namespace {

// The list position is the payload type sent as --type, and pkttype_focusout_cs_fcc accepts 0 to
// 7.
const QStringList PAYLOAD_ENTRIES = {"PRBS9",    "11110000", "10101010", "PRBS15",
                                     "11111111", "00000000", "00001111", "01010101"};
// Slider positions run from 0 to 76. cs_fcc_channel_for_slider turns a position into a channel.
constexpr int CHANNEL_SLIDER_MAX = 76, START_CHANNEL = 2;
constexpr int MIN_DATA_LEN = 1, MAX_DATA_LEN = 255, START_DATA_LEN = 31;
// Second sliders hold hundredths of a second, so 1.25 s is slider value 125.
constexpr int HUNDREDTHS = 100;
constexpr int64_t DTM_PKT_INTERVAL = 5;
constexpr int64_t UNSYNC_ON = 1;

std::optional<int64_t> entry_number(const CheckedEntry* entry) { return parse_whole_number(entry->value()); }

// An empty optional, meaning text that held no number, is never in range.
bool in_range(const std::optional<int64_t>& value, int64_t low, int64_t high) {
  return value && *value >= low && *value <= high;
}

std::string num(int64_t value) { return std::to_string(value); }

// Rounds to the nearest hundredth; for example, 1.254 s gives 125.4, which rounds to 125.
int to_hundredths(double seconds) { return static_cast<int>(std::lround(seconds * HUNDREDTHS)); }

QSlider* seconds_slider(QWidget* parent) {
  QSlider* slider = create_slider(parent, to_hundredths(CS_FCC_MIN_SECONDS), to_hundredths(CS_FCC_MAX_SECONDS));
  slider->setValue(to_hundredths(cs_workers::CS_DEFAULT_PAUSE_S));
  return slider;
}

// Returns code 0 when the list has no selection (index -1) or its index lies past the map.
int code_at(const std::vector<CodedEntry>& map, const QComboBox* list) {
  const int position = list->currentIndex();
  return position >= 0 && position < static_cast<int>(map.size()) ? map[position].code : 0;
}

// An interval entry: a good value is taken as typed and the slider follows without rewriting
// the entry; a bad one puts back the default.
bool seconds_focusout(CheckedEntry* entry, QSlider* slider, std::atomic<double>& live) {
  const auto seconds = cs_fcc_seconds_from_text(entry->value());
  const double value = seconds.value_or(cs_workers::CS_DEFAULT_PAUSE_S);
  {
    // The slider is moved with its signals blocked, so its handler does not rewrite the entry with
    // reformatted text. live is then set directly instead.
    const QSignalBlocker quiet(slider);
    slider->setValue(to_hundredths(value));
  }
  live = value;
  if (!seconds) {
    entry->setText(seconds_entry_text(value));
    input_parameter_invalid();
  }
  // True only when the text parsed. A bad value still leaves the slider, live and entry on the
  // default.
  return seconds.has_value();
}

}  // namespace

// Both workers share the status sink and live_. Each gets a callable that looks up the shared
// engine whenever it runs.
CsFccTab::CsFccTab(SharedState& shared)
    : shared_(shared),
      hop_(status_sink_, [&shared] { return shared.engine_for_worker(); }, live_),
      retrigger_(status_sink_, [&shared] { return shared.engine_for_worker(); }, live_) {}

// Asks both workers to end.
CsFccTab::~CsFccTab() { end_workers(); }

// Stops only a worker that is running.
void CsFccTab::stop_running_workers() {
  if (hop_tx_running_cs_fcc()) do_stop_hop_tx_cs_fcc();
  if (tx_retrigger_running_cs_fcc()) do_stop_tx_retrigger_cs_fcc();
}

void CsFccTab::end_workers() {
  hop_.request_end();
  retrigger_.request_end();
}

void CsFccTab::layout_tab_cs_fcc() {
  QGridLayout* grid = _setup_tab_layout(this);
  layout_inputs(grid);
  layout_buttons(grid);
  status_line = create_status_line(this, status_str_cs_fcc);
  // Row 11 sits between the hop buttons on row 10 and the mode 2 rows from 12 to 15. The status
  // line spans three columns.
  grid->addWidget(status_line, 11, 0, 1, 3);
  layout_mode2(grid);
  finish_tab_layout(grid);
  // Comes last because it reaches every control, including the mode 2 widgets built just above.
  apply_control_states();
}

void CsFccTab::layout_inputs(QGridLayout* grid) {
  // Rows 5, 6, 8 and 10 are left for buttons, and row 11 for the status line.
  const std::pair<const char*, int> captions[] = {{"Channel", 0},  {"Packet Payload", 1},       {"PHY", 2},
                                                  {"Tx Power", 3}, {"Data Length", 4},          {"ASK Tx Retrigger (s)", 7},
                                                  {"ASK Hop Tx Sleep (s)", 9}};
  for (const auto& [text, row] : captions) _create_standard_label(grid, text, row);

  tx_channel_int_cs_fcc = create_slider(this, 0, CHANNEL_SLIDER_MAX);
  tx_channel_int_cs_fcc->setValue(START_CHANNEL);
  // Connected after the first setValue, so the starting value fires nothing. The entry below is
  // created with the same text.
  connect(tx_channel_int_cs_fcc, &QSlider::valueChanged, this, &CsFccTab::show_tx_channel_cs_fcc);
  tx_channel_str_cs_fcc = _create_standard_entry(grid, QString::number(START_CHANNEL), [this] { return channel_focusout_cs_fcc(); }, 0);

  pkt_payload_select_cs_fcc = create_list(this, PAYLOAD_ENTRIES);
  connect(pkt_payload_select_cs_fcc, &QComboBox::activated, this, &CsFccTab::show_pkt_payload_cs_fcc);
  pkt_payload_str_cs_fcc = _create_standard_entry(grid, "0", [this] { return pkttype_focusout_cs_fcc(); }, 1);

  QStringList phys;
  for (const CsFccPhy& phy : CS_FCC_PHYS) phys << phy.entry;
  pkt_phy_select_cs_fcc = create_list(this, phys);
  connect(pkt_phy_select_cs_fcc, &QComboBox::activated, this, &CsFccTab::show_phy_cs_fcc);

  // Starts empty; update_cs_fcc_txpower fills it and the value table alongside it.
  pkt_tx_pwr_select_cs_fcc = create_list(this, {});
  connect(pkt_tx_pwr_select_cs_fcc, &QComboBox::activated, this, &CsFccTab::show_tx_pwr_cs_fcc);
  pkt_tx_pwr_str_cs_fcc = _create_standard_entry(grid, "0", [this] { return txpwr_focusout_cs_fcc(); }, 3);

  test_data_len_int_cs_fcc = create_slider(this, MIN_DATA_LEN, MAX_DATA_LEN);
  test_data_len_int_cs_fcc->setValue(START_DATA_LEN);
  connect(test_data_len_int_cs_fcc, &QSlider::valueChanged, this, &CsFccTab::show_test_data_len_cs_fcc);
  test_data_len_str_cs_fcc =
      _create_standard_entry(grid, QString::number(START_DATA_LEN), [this] { return datalen_focusout_cs_fcc(); }, 4);

  // Both interval entries start on the same default as their sliders.
  const QString pause_text = seconds_entry_text(cs_workers::CS_DEFAULT_PAUSE_S);
  tx_retrigger_interval_float_cs_fcc = seconds_slider(this);
  connect(tx_retrigger_interval_float_cs_fcc, &QSlider::valueChanged, this, &CsFccTab::show_retrigger_interval_cs_fcc);
  tx_retrigger_interval_str_cs_fcc =
      _create_standard_entry(grid, pause_text, [this] { return retrigger_interval_focusout_cs_fcc(); }, 7);

  hop_tx_sleep_time_float_cs_fcc = seconds_slider(this);
  connect(hop_tx_sleep_time_float_cs_fcc, &QSlider::valueChanged, this, &CsFccTab::show_hop_sleep_time_cs_fcc);
  hop_tx_sleep_time_str_cs_fcc =
      _create_standard_entry(grid, pause_text, [this] { return hop_sleep_time_focusout_cs_fcc(); }, 9);

  const std::pair<QWidget*, int> controls[] = {
      {tx_channel_int_cs_fcc, 0},    {pkt_payload_select_cs_fcc, 1},          {pkt_phy_select_cs_fcc, 2},
      {pkt_tx_pwr_select_cs_fcc, 3}, {test_data_len_int_cs_fcc, 4},           {tx_retrigger_interval_float_cs_fcc, 7},
      {hop_tx_sleep_time_float_cs_fcc, 9}};
  for (const auto& [control, row] : controls) grid->addWidget(control, row, 1);
}

void CsFccTab::layout_buttons(QGridLayout* grid) {
  struct ButtonCell {
    HoverButton** button;
    const char* text;
    void (CsFccTab::*handler)();
    int row, column;
  };
  // Each cell names the member that will hold the button and the handler that a click calls.
  const ButtonCell cells[] = {
      {&btn_reset, "Reset", &CsFccTab::do_reset_cs_fcc, 5, 0},
      {&btn_txtest, "TxTest", &CsFccTab::do_txtest_cs_fcc, 6, 0},
      {&btn_stoptx, "StopTx", &CsFccTab::do_stoptx_cs_fcc, 6, 1},
      {&btn_rxtest, "RxTest", &CsFccTab::do_rxtest_cs_fcc, 8, 0},
      {&btn_stoprx, "StopRx", &CsFccTab::do_stoprx_cs_fcc, 8, 1},
      {&btn_start_hop_tx, "Start Hop Tx", &CsFccTab::do_start_hop_tx_cs_fcc, 10, 0},
      {&btn_stop_hop_tx, "Stop Hop Tx", &CsFccTab::do_stop_hop_tx_cs_fcc, 10, 1},
  };
  for (const ButtonCell& cell : cells) {
    HoverButton* button = create_action_button(this, cell.text);
    connect(button, &QPushButton::clicked, this, cell.handler);
    grid->addWidget(button, cell.row, cell.column);
    *cell.button = button;
  }
}

void CsFccTab::layout_mode2(QGridLayout* grid) {
  mode2_tx_power_override_enabled_cs_fcc = create_check_button(this, "ASK Tx Power Override");
  connect(mode2_tx_power_override_enabled_cs_fcc, &QCheckBox::toggled, this, &CsFccTab::toggle_override_cs_fcc);
  grid->addWidget(mode2_tx_power_override_enabled_cs_fcc, 12, 0);
  mode2_tx_power_override_select_cs_fcc = create_list(this, entries_of(mode2_power_level_map));
  mode2_tx_power_override_select_cs_fcc->setCurrentIndex(OVERRIDE_DEFAULT_POSITION);
  connect(mode2_tx_power_override_select_cs_fcc, &QComboBox::activated, this, &CsFccTab::show_override_cs_fcc);
  grid->addWidget(mode2_tx_power_override_select_cs_fcc, 12, 1);
  // The entry starts on the default code rather than a list entry's, matching the unticked
  // override box.
  mode2_tx_power_override_str_cs_fcc = _create_standard_entry(
      grid, override_code_text(cs_workers::CS_DEFAULT_TX_POWER), [this] { return override_focusout_cs_fcc(); }, 12);

  const std::tuple<const char*, QComboBox**, const std::vector<CodedEntry>*, int> lists[] = {
      {"T_SW_Time", &mode2_t_sw_time_select_cs_fcc, &mode2_t_sw_time_map, 13},
      {"Tone Antenna Config", &mode2_tone_antenna_config_select_cs_fcc, &mode2_tone_antenna_config_map, 14},
      {"Tone Extension", &mode2_tone_extension_select_cs_fcc, &mode2_tone_extension_map, 15}};
  for (const auto& [caption, list, map, row] : lists) {
    _create_standard_label(grid, caption, row);
    *list = create_list(this, entries_of(*map));
    grid->addWidget(*list, row, 1);
  }
}

// Which rows the PHY opens: test mode 2 trades the packet rows for the mode 2 rows.
void CsFccTab::apply_control_states() {
  const bool mode2 = test_mode2();
  const std::pair<QWidget*, bool> states[] = {
      {pkt_tx_pwr_select_cs_fcc, !mode2},
      {pkt_tx_pwr_str_cs_fcc, !mode2},
      {test_data_len_int_cs_fcc, !mode2},
      {test_data_len_str_cs_fcc, !mode2},
      {tx_retrigger_interval_float_cs_fcc, false},  // the interval stays at its default
      {tx_retrigger_interval_str_cs_fcc, false},
      {hop_tx_sleep_time_float_cs_fcc, mode2},
      {hop_tx_sleep_time_str_cs_fcc, mode2},
      {btn_start_hop_tx, mode2},
      {btn_stop_hop_tx, mode2},
      {mode2_tx_power_override_enabled_cs_fcc, mode2},
      {mode2_tx_power_override_str_cs_fcc, mode2},
      {mode2_t_sw_time_select_cs_fcc, mode2},
      {mode2_tone_antenna_config_select_cs_fcc, mode2},
      {mode2_tone_extension_select_cs_fcc, mode2},
      {mode2_tx_power_override_select_cs_fcc, mode2_tx_power_override_enabled_cs_fcc->isChecked()},
  };
  for (const auto& [widget, enabled] : states) widget->setEnabled(enabled);
}

// Mode 2 follows the PHY code and continuous flag last taken from the PHY list.
bool CsFccTab::test_mode2() const { return is_test_mode2(pkt_phy_str_cs_fcc, enable_infinite_cs_fcc); }

// ---- Controls mirrored into their entries ----------------------------------------------------

void CsFccTab::show_tx_channel_cs_fcc(int position) {
  const int channel = cs_fcc_channel_for_slider(position);
  if (channel != tx_channel_int_cs_fcc->value()) {
    tx_channel_int_cs_fcc->setValue(channel);  // comes back here with the channel
    return;
  }
  // Reached only once the slider holds the channel itself, so the entry always shows a channel,
  // not a raw position.
  tx_channel_str_cs_fcc->set_value(channel);
}

// The entry shows the list position, which is the payload type number.
void CsFccTab::show_pkt_payload_cs_fcc() { pkt_payload_str_cs_fcc->set_value(pkt_payload_select_cs_fcc->currentIndex()); }

void CsFccTab::show_phy_cs_fcc() {
  const int position = pkt_phy_select_cs_fcc->currentIndex();
  // No selection, or a position past the table, leaves the PHY and control states as they were.
  if (position < 0 || position >= static_cast<int>(CS_FCC_PHYS.size())) return;
  pkt_phy_str_cs_fcc = CS_FCC_PHYS[position].phy_code;
  enable_infinite_cs_fcc = CS_FCC_PHYS[position].continuous;
  apply_control_states();
}

void CsFccTab::show_tx_pwr_cs_fcc() {
  const int position = pkt_tx_pwr_select_cs_fcc->currentIndex();
  const bool selected = position >= 0 && position < static_cast<int>(pkt_tx_pwr_values_cs_fcc.size());
  // Shows 0 when the list is empty or nothing is selected.
  pkt_tx_pwr_str_cs_fcc->set_value(selected ? pkt_tx_pwr_values_cs_fcc[position] : 0);
}

void CsFccTab::show_test_data_len_cs_fcc(int value) { test_data_len_str_cs_fcc->set_value(value); }

void CsFccTab::show_retrigger_interval_cs_fcc(int hundredths) {
  // For example, 150 gives 1.5 s. The workers read it from live_.
  live_.retrigger_interval_s = static_cast<double>(hundredths) / HUNDREDTHS;
  tx_retrigger_interval_str_cs_fcc->setText(seconds_entry_text(live_.retrigger_interval_s));
}

void CsFccTab::show_hop_sleep_time_cs_fcc(int hundredths) {
  live_.hop_sleep_s = static_cast<double>(hundredths) / HUNDREDTHS;
  hop_tx_sleep_time_str_cs_fcc->setText(seconds_entry_text(live_.hop_sleep_s));
}

void CsFccTab::show_override_cs_fcc() { set_override(mode2_tx_power_override_select_cs_fcc->currentIndex()); }

void CsFccTab::toggle_override_cs_fcc() {
  const bool ticked = mode2_tx_power_override_enabled_cs_fcc->isChecked();
  mode2_tx_power_override_select_cs_fcc->setEnabled(ticked);
  // Ticking brings back the last chosen list position. Unticking puts the default code back into
  // the next command.
  if (ticked) set_override(mode2_tx_power_override_int_cs_fcc);
  else set_override_code(cs_workers::CS_DEFAULT_TX_POWER);
}

void CsFccTab::set_override(int position) {
  // An out-of-range position is ignored; otherwise the position, the list selection and the code
  // all change together.
  if (position < 0 || position >= static_cast<int>(mode2_power_level_map.size())) return;
  mode2_tx_power_override_int_cs_fcc = position;
  mode2_tx_power_override_select_cs_fcc->setCurrentIndex(position);
  set_override_code(mode2_power_level_map[position].code);
}

void CsFccTab::set_override_code(int code) {
  // override_code_ goes to the mode 2 retrigger started by TxTest, and live_.hop_power to the hop
  // worker.
  override_code_ = code;
  live_.hop_power = code;
  mode2_tx_power_override_str_cs_fcc->setText(override_code_text(code));
}

// ---- Focus-out checks --------------------------------------------------------------------------

bool CsFccTab::channel_focusout_cs_fcc() {
  const auto channel = entry_number(tx_channel_str_cs_fcc);
  const bool accepted = channel && is_cs_fcc_channel(*channel);
  // A bad channel puts both the slider and the entry back on channel 2.
  const int target = accepted ? static_cast<int>(*channel) : START_CHANNEL;
  tx_channel_int_cs_fcc->setValue(target);
  // Written directly, because setValue emits nothing when the slider already holds the target.
  tx_channel_str_cs_fcc->set_value(target);
  if (!accepted) input_parameter_invalid();
  return accepted;
}

bool CsFccTab::pkttype_focusout_cs_fcc() {
  const auto type = entry_number(pkt_payload_str_cs_fcc);
  // PAYLOAD_ENTRIES has eight entries, so the range is 0 to 7.
  if (!in_range(type, 0, PAYLOAD_ENTRIES.size() - 1)) {
    input_parameter_invalid();  // no fallback: the entry keeps what was typed
    return false;
  }
  pkt_payload_select_cs_fcc->setCurrentIndex(static_cast<int>(*type));
  return true;
}

bool CsFccTab::txpwr_focusout_cs_fcc() {
  const auto power = entry_number(pkt_tx_pwr_str_cs_fcc);
  const auto& values = pkt_tx_pwr_values_cs_fcc;
  // Only a power listed in the value table is accepted. Otherwise the first option is selected and
  // shown.
  const auto found = power ? std::find(values.begin(), values.end(), *power) : values.end();
  const bool accepted = found != values.end();
  pkt_tx_pwr_select_cs_fcc->setCurrentIndex(accepted ? static_cast<int>(found - values.begin()) : 0);
  show_tx_pwr_cs_fcc();
  if (!accepted) input_parameter_invalid();
  return accepted;
}

bool CsFccTab::datalen_focusout_cs_fcc() {
  const auto length = entry_number(test_data_len_str_cs_fcc);
  const bool accepted = in_range(length, MIN_DATA_LEN, MAX_DATA_LEN);
  // A bad length falls back to 1, not to the starting length of 31. The explicit show call
  // rewrites the entry even when the slider value does not change.
  const int target = accepted ? static_cast<int>(*length) : MIN_DATA_LEN;
  test_data_len_int_cs_fcc->setValue(target);
  show_test_data_len_cs_fcc(target);
  if (!accepted) input_parameter_invalid();
  return accepted;
}

bool CsFccTab::retrigger_interval_focusout_cs_fcc() {
  return seconds_focusout(tx_retrigger_interval_str_cs_fcc, tx_retrigger_interval_float_cs_fcc,
                          live_.retrigger_interval_s);
}

bool CsFccTab::hop_sleep_time_focusout_cs_fcc() {
  return seconds_focusout(hop_tx_sleep_time_str_cs_fcc, hop_tx_sleep_time_float_cs_fcc, live_.hop_sleep_s);
}

bool CsFccTab::override_focusout_cs_fcc() {
  if (!mode2_tx_power_override_enabled_cs_fcc->isChecked()) {
    // Without the override the entry only shows the default code; a pointer passing over it
    // must not turn the next command's power into a list entry's.
    const bool kept = names_default_override(mode2_tx_power_override_str_cs_fcc->value());
    set_override_code(cs_workers::CS_DEFAULT_TX_POWER);
    if (!kept) input_parameter_invalid();
    return kept;
  }
  // With the override ticked, text that names no list entry selects OVERRIDE_DEFAULT_POSITION.
  const auto position = override_position_from_text(mode2_tx_power_override_str_cs_fcc->value());
  set_override(position.value_or(OVERRIDE_DEFAULT_POSITION));
  if (!position) input_parameter_invalid();
  return position.has_value();
}

void CsFccTab::update_cs_fcc_txpower(ChipFamily) {
  // Does nothing before layout_inputs has built the list.
  if (!pkt_tx_pwr_select_cs_fcc) return;
  pkt_tx_pwr_values_cs_fcc.clear();
  pkt_tx_pwr_select_cs_fcc->clear();
  for (const CsFccTxPower& option : cs_fcc_txpower_options()) {
    pkt_tx_pwr_values_cs_fcc.push_back(option.value);
    pkt_tx_pwr_select_cs_fcc->addItem(option.entry);
  }
  // The first option is selected and mirrored into the entry, so entry and table match after every
  // rebuild.
  pkt_tx_pwr_select_cs_fcc->setCurrentIndex(0);
  show_tx_pwr_cs_fcc();
}

// ---- Buttons -------------------------------------------------------------------------------------

void CsFccTab::do_reset_cs_fcc() {
  if (!shared_.is_com_ready()) return;
  app_cmds::AppShell& engine = *shared_.cmd_shell;
  engine.do_reset();
  show_status(QString());
  // Blocks the calling thread for the configured wait after the reset, before unsync mode and a
  // packet interval of 5 are sent.
  std::this_thread::sleep_for(std::chrono::duration<double>(shared_.timings.reset_unsync_wait_s));
  engine.do_set_cs_test_unsync_mode(UNSYNC_ON);
  engine.do_set_dtm_pkt_interval(DTM_PKT_INTERVAL);
}

void CsFccTab::do_txtest_cs_fcc() {
  if (!shared_.is_com_ready()) return;
  // Sets the shared command version before any Tx command is built.
  app_cmds::tx_test_ver = HciTestCmdVer::V2;
  const auto ch = entry_number(tx_channel_str_cs_fcc), type = entry_number(pkt_payload_str_cs_fcc),
             pwr = entry_number(pkt_tx_pwr_str_cs_fcc), len = entry_number(test_data_len_str_cs_fcc);
  // Mode 2 uses only the channel, the override code and the three mode 2 lists; payload, power and
  // length are not read. A missing channel returns with no status.
  if (test_mode2()) {
    if (!ch) return;
    _start_tx_retrigger_cs_fcc(*ch, override_code_, code_at(mode2_t_sw_time_map, mode2_t_sw_time_select_cs_fcc),
                               code_at(mode2_tone_antenna_config_map, mode2_tone_antenna_config_select_cs_fcc),
                               code_at(mode2_tone_extension_map, mode2_tone_extension_select_cs_fcc));
    return;
  }
  // An entry left holding no number cannot make a test: the same answer as a refused one.
  if (!ch || !type || !pwr || !len) {
    show_status("Not able to do Tx Test");
    return;
  }
  // For example, channel 2, type 0, PHY code 1, power 0 and length 31 give "--chan 2 --type 0
  // --rate 1 --pwr 0 --len 31".
  std::string arg = "--chan " + num(*ch) + " --type " + num(*type) + " --rate " + pkt_phy_str_cs_fcc + " --pwr " +
                    num(*pwr) + " --len " + num(*len);
  if (enable_infinite_cs_fcc) arg += " --infinite";
  dbg_print(DbgLevel::INFO, "do_txtest_cs_fcc parameter list= " + arg);
  if (shared_.cmd_shell->do_txtest(arg, true, false))
    show_status(QString("Doing Tx Testing...Tx Param: CH[%1], PHY[%2], TxPwr[%3]")
                              .arg(*ch)
                              .arg(QString::fromStdString(pkt_phy_str_cs_fcc))
                              .arg(*pwr));
  else
    show_status("Not able to do Tx Test");
}

void CsFccTab::do_stoptx_cs_fcc() {
  // StopTx stops a running retrigger worker instead, without needing the port to be ready.
  if (tx_retrigger_running_cs_fcc()) {
    do_stop_tx_retrigger_cs_fcc();
    return;
  }
  if (!shared_.is_com_ready()) return;
  shared_.cmd_shell->do_stoptx();
  // A continuous run reports no packet count, so the status is cleared.
  show_status(enable_infinite_cs_fcc ? QString()
                                               : QString("Tx Test done, Packets Sent = %1").arg(shared_.cmd_shell->tx_count));
}

void CsFccTab::do_rxtest_cs_fcc() {
  if (!shared_.is_com_ready()) return;
  app_cmds::rx_test_ver = HciTestCmdVer::V2;
  const auto ch = entry_number(tx_channel_str_cs_fcc);
  if (!ch) {
    show_status("Not able to do Rx Test");
    return;
  }
  std::string arg = "--chan " + num(*ch) + " --rate " + pkt_phy_str_cs_fcc;
  if (enable_infinite_cs_fcc) arg += " --infinite";
  if (!shared_.cmd_shell->do_rxtest(arg, true)) {
    show_status("Not able to do Rx Test");
    return;
  }
  // The PHY code must be a decimal number, or std::stoi throws. It is read only after the Rx
  // command succeeded.
  const int phy = std::stoi(pkt_phy_str_cs_fcc);
  // Records the channel and PHY that do_stoprx prints beside the packet count.
  shared_.rx.record_start(static_cast<int>(*ch), phy);
  show_status(QString("Doing Rx Testing...Param: CH[%1], PHY[%2]").arg(*ch).arg(phy));
}

void CsFccTab::do_stoprx_cs_fcc() {
  if (!shared_.is_com_ready()) return;
  const int packets = shared_.cmd_shell->do_stoprx();
  RxRecord& rx = shared_.rx;
  // The stop's packet count is stored before the record's channel and rate are read for the text.
  rx.record_stop(packets);
  const std::string text = "Packets Received: " + num(packets) + " CH[" + num(rx.rxtest_chan) + "]PHY[" +
                           num(rx.rate_of_last()) + "]";
  show_status(QString::fromStdString(text));
  dbg_print(DbgLevel::INFO, text);
}

// Status text goes to the sink that the workers write to as well.
void CsFccTab::show_status(const QString& text) { status_sink_.set_status(text.toStdString()); }

// A running worker may be stopped even when the port is not ready.
bool CsFccTab::stop_allowed(bool worker_running) const { return shared_.is_com_ready() || worker_running; }

void CsFccTab::do_start_hop_tx_cs_fcc() {
  if (!shared_.is_com_ready()) return;
  hop_.start();
}

void CsFccTab::do_stop_hop_tx_cs_fcc() {
  const bool running = hop_tx_running_cs_fcc();
  if (!stop_allowed(running)) return;
  // The stop gets the worker timings, a wait that keeps the window responsive, and whether the
  // port is ready.
  hop_.stop(worker_timings_, wait_responsively, shared_.is_com_ready());
}

void CsFccTab::_start_tx_retrigger_cs_fcc(int64_t channel, int64_t power, int64_t t_sw_time,
                                          int64_t tone_antenna_config_selection, int64_t tone_extension) {
  // The values are passed in the order channel, power, switch time, antenna configuration, tone
  // extension.
  retrigger_.start({channel, power, t_sw_time, tone_antenna_config_selection, tone_extension});
}

void CsFccTab::do_stop_tx_retrigger_cs_fcc() {
  const bool running = tx_retrigger_running_cs_fcc();
  if (!stop_allowed(running)) return;
  retrigger_.stop(worker_timings_, wait_responsively, shared_.is_com_ready());
}

}  // namespace guitk
