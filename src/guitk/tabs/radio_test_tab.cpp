/*
 * Builds the radio test tab. Each slider or list is kept in step with its typed entry, and the
 * test commands are sent through the shared command shell. Changing a control writes its value
 * into the entry. Each focus-out check parses the entry back, moves the control to match, or
 * resets both to a fallback and reports the invalid input. The Tx power list is rebuilt for each
 * chip family, and pktTxPwrValues holds the value to send for each list position. The Tx and Rx
 * tests build their argument text from the entries. On MORVA families they add the CTE tab's
 * options and pick the HCI command version to match. Starting and stopping an Rx test updates the
 * shared rx record.
 */
#include "guitk/tabs/radio_test_tab.h"

#include <QComboBox>
#include <QGridLayout>
#include <chrono>
#include <thread>

#include "guitk/tabs/cte_tab.h"
#include "guitk/widgets/widget_styles.h"
#include "ui_res/number_text.h"
#include "utility/dbg_print.h"

namespace guitk {

namespace {

// The list position is the payload type number sent with --type; for example, "PRBS15" is type 3.
const QStringList PAYLOAD_ENTRIES = {"PRBS9",    "11110000", "10101010", "PRBS15",
                                     "11111111", "00000000", "00001111", "01010101"};
// The list position is the PHY number sent with --rate and compared against LE_2M_PHY_POSITION.
const QStringList PHY_ENTRIES = {"LE 1M PHY", "LE 2M PHY", "LE Coded PHY(S=8)", "LE Coded PHY(S=2)",
                                 "Single Tone"};
constexpr int MAX_CHANNEL = 39;
constexpr int MIN_DATA_LEN = 1, MAX_DATA_LEN = 255, START_DATA_LEN = 31;
// The families without a dBm list or a 12-step index offer these eight levels by index.
constexpr int LEGACY_TX_PWR_DBM_LEVELS[] = {-20, -10, -6, -4, -2, 0, 2, 4};

// Gives an empty value when the entry text is not a whole number.
std::optional<int64_t> entry_number(const CheckedEntry* entry) { return parse_whole_number(entry->value()); }

// An empty value is never in range.
bool in_range(const std::optional<int64_t>& value, int64_t low, int64_t high) {
  return value && *value >= low && *value <= high;
}

std::string num(int64_t value) { return std::to_string(value); }

}  // namespace

// On TIBRO families the value sent is the dBm itself and the item reads "NdBm". On the others the
// value is the list index and the item reads "index(dBm)". For example, the legacy list's index 5
// reads "5(0dBm)" and sends 5.
std::vector<TxPowerOption> _get_radio_test_txpower_options(ChipFamily family) {
  std::vector<TxPowerOption> options;
  if (is_tibro_family(family)) {
    for (int dbm : app_cmds::TX_PWR_DBM_LEVELS) options.push_back({QString("%1dBm").arg(dbm), dbm, dbm});
    return options;
  }
  auto add_indexed = [&options](const auto& levels) {
    int index = 0;
    for (int dbm : levels) {
      options.push_back({QString("%1(%2dBm)").arg(index).arg(dbm), index, dbm});
      ++index;
    }
  };
  if (is_morva_family(family)) add_indexed(app_cmds::TX_PWR_DBM_LEVELS);
  else add_indexed(LEGACY_TX_PWR_DBM_LEVELS);
  return options;
}

RadioTestTab::RadioTestTab(SharedState& shared) : shared_(shared) {}

void RadioTestTab::layout_tabdtm() {
  QGridLayout* grid = _setup_tab_layout(this);
  layout_inputs(grid);
  layout_buttons(grid);
  status_line = create_status_line(this, shared_.status_str);
  grid->addWidget(status_line, 8, 0, 1, 3);
  finish_tab_layout(grid);
}

void RadioTestTab::layout_inputs(QGridLayout* grid) {
  const char* captions[] = {"Channel", "Packet Payload", "PHY", "Tx Power", "Data Length"};
  for (int row = 0; row < 5; ++row) _create_standard_label(grid, captions[row], row);

  txChannelInt = create_slider(this, 0, MAX_CHANNEL);
  connect(txChannelInt, &QSlider::valueChanged, this, &RadioTestTab::showTxChannel);
  txChannelStr = _create_standard_entry(grid, "0", [this] { return channel_focusout(); }, 0);

  pktPayloadSelect = create_list(this, PAYLOAD_ENTRIES);
  connect(pktPayloadSelect, &QComboBox::activated, this, &RadioTestTab::showPktPayload);
  pktPayloadStr = _create_standard_entry(grid, "0", [this] { return pkttype_focusout(); }, 1);

  pktPhySelect = create_list(this, PHY_ENTRIES);
  connect(pktPhySelect, &QComboBox::activated, this, &RadioTestTab::showPhy);
  pktPhyStr = _create_standard_entry(grid, "0", [this] { return phymode_focusout(); }, 2);

  pktTxPwrSelect = create_list(this, {});
  connect(pktTxPwrSelect, &QComboBox::activated, this, &RadioTestTab::showTxPwr);
  pktTxPwrStr = _create_standard_entry(grid, "0", [this] { return txpwr_focusout(); }, 3);

  testDataLenInt = create_slider(this, MIN_DATA_LEN, MAX_DATA_LEN);
  testDataLenInt->setValue(START_DATA_LEN);
  connect(testDataLenInt, &QSlider::valueChanged, this, &RadioTestTab::showTestDataLen);
  testDataLenStr = _create_standard_entry(grid, QString::number(START_DATA_LEN), [this] { return datalen_focusout(); }, 4);

  QWidget* controls[] = {txChannelInt, pktPayloadSelect, pktPhySelect, pktTxPwrSelect, testDataLenInt};
  for (int row = 0; row < 5; ++row) grid->addWidget(controls[row], row, 1);
}

void RadioTestTab::layout_buttons(QGridLayout* grid) {
  struct ButtonCell {
    HoverButton** button;
    const char* text;
    void (RadioTestTab::*handler)();
    int row, column;
  };
  const ButtonCell cells[] = {
      {&btn_reset, "Reset", &RadioTestTab::do_reset, 5, 0},
      {&btn_infinite, "Enable Infinite", &RadioTestTab::do_infinite, 5, 1},
      {&btn_state, "State", &RadioTestTab::do_state, 5, 2},
      {&btn_txtest, "TxTest", &RadioTestTab::do_txtest, 6, 0},
      {&btn_stoptx, "StopTx", &RadioTestTab::do_stoptx, 6, 1},
      {&btn_rxtest, "RxTest", &RadioTestTab::do_rxtest, 7, 0},
      {&btn_stoprx, "StopRx", &RadioTestTab::do_stoprx, 7, 1},
  };
  for (const ButtonCell& cell : cells) {
    HoverButton* button = create_action_button(this, cell.text);
    connect(button, &QPushButton::clicked, this, cell.handler);
    grid->addWidget(button, cell.row, cell.column);
    *cell.button = button;
  }
}

// Moves a channel only under LE 2M, and only when that channel is excluded. It searches upward for
// the nearest allowed channel first, then downward. If every channel is excluded, the channel is
// returned unchanged.
int RadioTestTab::allowed_channel(int channel) const {
  if (current_phy_index_radio != LE_2M_PHY_POSITION || !excluded_channels_le2m_radio.count(channel)) return channel;
  for (int above = channel + 1; above <= MAX_CHANNEL; ++above)
    if (!excluded_channels_le2m_radio.count(above)) return above;
  for (int below = channel - 1; below >= 0; --below)
    if (!excluded_channels_le2m_radio.count(below)) return below;
  return channel;
}

void RadioTestTab::showTxChannel(int value) {
  const int channel = allowed_channel(value);
  // setValue emits valueChanged only on a real change, so this re-enters once with the allowed
  // channel, which then passes the check.
  if (channel != txChannelInt->value()) {
    txChannelInt->setValue(channel);  // comes back here with the allowed channel
    return;
  }
  txChannelStr->set_value(channel);
}

void RadioTestTab::showPktPayload() { pktPayloadStr->set_value(pktPayloadSelect->currentIndex()); }

void RadioTestTab::showPhy() {
  current_phy_index_radio = pktPhySelect->currentIndex();
  pktPhyStr->set_value(current_phy_index_radio);
  // Rechecks the current channel, because switching to LE 2M can make it excluded.
  showTxChannel(txChannelInt->value());
}

void RadioTestTab::showTxPwr() {
  const int position = pktTxPwrSelect->currentIndex();
  // An empty list (position -1) or a position past the stored values writes 0.
  const bool selected = position >= 0 && position < static_cast<int>(pktTxPwrValues.size());
  pktTxPwrStr->set_value(selected ? pktTxPwrValues[position] : 0);
}

void RadioTestTab::showTestDataLen(int value) { testDataLenStr->set_value(value); }

bool RadioTestTab::channel_focusout() {
  const auto channel = entry_number(txChannelStr);
  // A channel is accepted only when it is in 0 to 39 and the LE 2M rule would not move it. For
  // example, "40" is rejected, and so is an excluded channel.
  const bool accepted = in_range(channel, 0, MAX_CHANNEL) && allowed_channel(static_cast<int>(*channel)) == *channel;
  // Under LE 2M the fallback 0 is itself excluded; the slider's rule then moves it to 1.
  const int target = accepted ? static_cast<int>(*channel) : 0;
  txChannelInt->setValue(target);
  // Called directly because setValue emits nothing when the slider already holds the target, and
  // the entry must still be rewritten.
  showTxChannel(target);
  if (!accepted) input_parameter_invalid();
  return accepted;
}

bool RadioTestTab::pkttype_focusout() {
  const auto type = entry_number(pktPayloadStr);
  // Unlike the other checks, a rejected type leaves both the list and the entry as they were.
  if (!in_range(type, 0, PAYLOAD_ENTRIES.size() - 1)) {
    input_parameter_invalid();
    return false;
  }
  pktPayloadSelect->setCurrentIndex(static_cast<int>(*type));
  return true;
}

bool RadioTestTab::phymode_focusout() {
  const auto phy = entry_number(pktPhyStr);
  const bool accepted = in_range(phy, 0, PHY_ENTRIES.size() - 1);
  // An invalid PHY falls back to position 0; showPhy then rewrites the entry and rechecks the
  // channel.
  pktPhySelect->setCurrentIndex(accepted ? static_cast<int>(*phy) : 0);
  showPhy();
  if (!accepted) input_parameter_invalid();
  return accepted;
}

bool RadioTestTab::txpwr_focusout() {
  const auto power = entry_number(pktTxPwrStr);
  // Only a number that is among the current list's values is accepted. On TIBRO families that is a
  // dBm level; elsewhere it is an index, so "8" is rejected for the eight legacy levels.
  const auto found = power ? std::find(pktTxPwrValues.begin(), pktTxPwrValues.end(), *power) : pktTxPwrValues.end();
  if (found == pktTxPwrValues.end()) {
    // Rebuilding the list puts both the list and the entry back on the 0 dBm choice.
    update_radio_test_txpower(app_cmds::chip_used);
    input_parameter_invalid();
    return false;
  }
  pktTxPwrSelect->setCurrentIndex(static_cast<int>(found - pktTxPwrValues.begin()));
  showTxPwr();
  return true;
}

bool RadioTestTab::datalen_focusout() {
  const auto length = entry_number(testDataLenStr);
  const bool accepted = in_range(length, MIN_DATA_LEN, MAX_DATA_LEN);
  // An invalid length falls back to 1.
  const int target = accepted ? static_cast<int>(*length) : MIN_DATA_LEN;
  testDataLenInt->setValue(target);
  showTestDataLen(target);
  if (!accepted) input_parameter_invalid();
  return accepted;
}

void RadioTestTab::update_radio_test_txpower(ChipFamily family) {
  // Does nothing before layout_tabdtm has created the list.
  if (!pktTxPwrSelect) return;
  const std::vector<TxPowerOption> options = _get_radio_test_txpower_options(family);
  pktTxPwrValues.clear();
  pktTxPwrSelect->clear();
  // The 0 dBm choice becomes the default; a list without one defaults to position 0.
  int zero_dbm = 0;
  for (const TxPowerOption& option : options) {
    if (option.dbm == 0) zero_dbm = static_cast<int>(pktTxPwrValues.size());
    pktTxPwrValues.push_back(option.value);
    pktTxPwrSelect->addItem(option.text);
  }
  pktTxPwrSelect->setCurrentIndex(zero_dbm);
  showTxPwr();
}

bool RadioTestTab::cte_in_use() const {
  // The CTE is used only when the chip is a MORVA family, the CTE tab exists, and its enable box
  // is ticked.
  return is_morva_family(app_cmds::chip_used) && cte_tab_ && cte_tab_->cte_enabled();
}

void RadioTestTab::do_infinite() {
  enable_infinite = !enable_infinite;
  btn_infinite->setText(enable_infinite ? "Disable Infinite" : "Enable Infinite");
}

void RadioTestTab::do_txtest() {
  if (!shared_.com_ready_or_say()) return;
  const auto ch = entry_number(txChannelStr), type = entry_number(pktPayloadStr), phy = entry_number(pktPhyStr),
             pwr = entry_number(pktTxPwrStr), len = entry_number(testDataLenStr);
  // Any entry that is not a number cancels the test silently, with no status change.
  if (!ch || !type || !phy || !pwr || !len) return;
  const bool with_cte = cte_in_use();
  // Without CTE the options are empty. With CTE, an empty result from cte_options (a non-number
  // length) cancels the test.
  const auto cte_options = with_cte ? cte_tab_->cte_options(false) : std::optional<std::string>("");
  if (!cte_options) return;

  app_cmds::tx_test_ver = with_cte ? HciTestCmdVer::V4 : HciTestCmdVer::V2;
  // For example, channel 0, type 0, PHY 0, power 0 and length 31 give "--chan 0 --type 0 --rate 0
  // --pwr 0 --len 31".
  std::string arg = "--chan " + num(*ch) + " --type " + num(*type) + " --rate " + num(*phy) + " --pwr " + num(*pwr) +
                    " --len " + num(*len) + *cte_options;
  if (enable_infinite) arg += " --infinite";
  dbg_print(DbgLevel::INFO, "do_txtest parameter list= " + arg);

  if (shared_.cmd_shell->do_txtest(arg))
    shared_.status_str.set(QString("Doing Tx Testing Param: CH[%1], PHY[%2], TxPwr[%3]").arg(*ch).arg(*phy).arg(*pwr));
  else
    shared_.status_str.set("Not able to do Tx Test");
}

void RadioTestTab::do_stoptx() {
  if (!shared_.com_ready_or_say()) return;
  shared_.cmd_shell->do_stoptx();
  // In infinite mode the status is cleared; otherwise it shows the shell's tx_count.
  shared_.status_str.set(enable_infinite ? QString()
                                         : QString("Tx Testing done...Packets Transmitted = %1").arg(shared_.cmd_shell->tx_count));
}

void RadioTestTab::do_rxtest() {
  if (!shared_.com_ready_or_say()) return;
  const auto ch = entry_number(txChannelStr), phy = entry_number(pktPhyStr);
  if (!ch || !phy) return;
  const bool with_cte = cte_in_use();
  const auto cte_options = with_cte ? cte_tab_->cte_options(true) : std::optional<std::string>("");
  if (!cte_options) return;

  // The Rx test uses V3 when CTE is in use and V2 otherwise.
  app_cmds::rx_test_ver = with_cte ? HciTestCmdVer::V3 : HciTestCmdVer::V2;
  std::string arg = "--chan " + num(*ch) + " --rate " + num(*phy) + *cte_options;
  if (enable_infinite) arg += " --infinite";

  if (!shared_.cmd_shell->do_rxtest(arg)) {
    shared_.status_str.set("Not able to do Rx Test");
    return;
  }
  // The start is recorded only for channels that RxRecord can hold.
  if (in_range(ch, 0, RxRecord::CHANNELS - 1))
    shared_.rx.record_start(static_cast<int>(*ch), static_cast<int>(*phy));
  shared_.status_str.set(QString("Doing Rx Testing...Rx Param: CH[%1], PHY[%2]").arg(*ch).arg(*phy));
}

void RadioTestTab::do_stoprx() {
  if (!shared_.com_ready_or_say()) return;
  // do_stoprx returns the received packet count, which the record then stores.
  const int packets = shared_.cmd_shell->do_stoprx();
  RxRecord& rx = shared_.rx;
  rx.record_stop(packets);
  dbg_print(DbgLevel::TRACE, "LE Test End chan[" + num(rx.rxtest_chan) + "] rate[" + num(rx.rate_of_last()) +
                                 "] received packet[" + num(packets) + "]");
  shared_.status_str.set(
      QString("Packets Received: %1 CH[%2], PHY[%3]").arg(packets).arg(rx.rxtest_chan).arg(rx.rate_of_last()));
}

void RadioTestTab::do_reset() {
  if (!shared_.com_ready_or_say()) return;
  shared_.cmd_shell->do_reset();
  shared_.status_str.set(QString());
  // On TIBRO_1X, the caller is blocked for the configured wait before the unsync mode is set to 0.
  if (app_cmds::chip_used == ChipFamily::TIBRO_1X) {
    std::this_thread::sleep_for(std::chrono::duration<double>(shared_.timings.reset_unsync_wait_s));
    shared_.cmd_shell->do_set_cs_test_unsync_mode(0);
  }
}

void RadioTestTab::do_state() {
  // The state is queried only with the port ready, and with no message otherwise. The infinite
  // flag is logged either way.
  if (shared_.is_com_ready()) shared_.cmd_shell->do_state();
  dbg_print(DbgLevel::INFO, std::string("Infinite is ") + (enable_infinite ? "True" : "False"));
}

}  // namespace guitk
