#pragma once
// The "Radio Test" tab: LE direct test mode transmissions and receptions, turned into the
// argument text of the engine's txtest and rxtest commands.
#include <QLabel>
#include <QSlider>
#include <QWidget>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "guitk/widgets/checked_entry.h"
#include "guitk/widgets/hover_button.h"
#include "guitk/window/shared_state.h"

class QComboBox;
class QGridLayout;

namespace guitk {

class CteTab;

struct TxPowerOption {
  QString text;
  int value;  // what goes to the engine as --pwr
  int dbm;
};
// The TX power list of a chip family, in list order.
std::vector<TxPowerOption> _get_radio_test_txpower_options(ChipFamily family);

class RadioTestTab : public QWidget {
 public:
  static constexpr const char* TITLE = "Radio Test";
  static constexpr int LE_2M_PHY_POSITION = 1;

  explicit RadioTestTab(SharedState& shared);
  void layout_tabdtm();
  // The CTE tab is built later; the TX and RX tests read its controls when they start.
  void set_cte_tab(const CteTab* cte_tab) { cte_tab_ = cte_tab; }

  void showTxChannel(int value);
  void showPktPayload();
  void showPhy();
  void showTxPwr();
  void showTestDataLen(int value);

  bool channel_focusout();
  bool pkttype_focusout();
  bool phymode_focusout();
  bool txpwr_focusout();
  bool datalen_focusout();

  void update_radio_test_txpower(ChipFamily family);

  void do_infinite();
  void do_txtest();
  void do_stoptx();
  void do_rxtest();
  void do_stoprx();
  void do_reset();
  void do_state();

  QSlider* txChannelInt = nullptr;
  CheckedEntry* txChannelStr = nullptr;
  QComboBox* pktPayloadSelect = nullptr;
  CheckedEntry* pktPayloadStr = nullptr;
  QComboBox* pktPhySelect = nullptr;
  CheckedEntry* pktPhyStr = nullptr;
  QComboBox* pktTxPwrSelect = nullptr;
  CheckedEntry* pktTxPwrStr = nullptr;
  std::vector<int> pktTxPwrValues;
  QSlider* testDataLenInt = nullptr;
  CheckedEntry* testDataLenStr = nullptr;
  bool enable_infinite = false;
  int current_phy_index_radio = 0;
  const std::set<int> excluded_channels_le2m_radio{0, 12, 39};

  HoverButton* btn_reset = nullptr;
  HoverButton* btn_infinite = nullptr;
  HoverButton* btn_state = nullptr;
  HoverButton* btn_txtest = nullptr;
  HoverButton* btn_stoptx = nullptr;
  HoverButton* btn_rxtest = nullptr;
  HoverButton* btn_stoprx = nullptr;
  QLabel* status_line = nullptr;

 private:
  // The channel to use for `channel` under the current PHY: LE 2M skips its excluded channels.
  int allowed_channel(int channel) const;
  bool cte_in_use() const;
  void layout_inputs(QGridLayout* grid);
  void layout_buttons(QGridLayout* grid);

  SharedState& shared_;
  const CteTab* cte_tab_ = nullptr;
};

}  // namespace guitk
