// The Radio Test tab: the LE 2M channel rule, the entries' checks, the TX power lists, and the
// argument texts the buttons hand to the engine with what the chip then receives.
#include <gtest/gtest.h>

#include <QTest>

#include "co_hci/co_opcodes.h"
#include "gui_fixture.h"
#include "guitk/tabs/cte_tab.h"
#include "guitk/tabs/interface_tab.h"
#include "guitk/tabs/radio_test_tab.h"
#include "guitk/tabs/reg_rw_tab.h"

namespace {

using guitk::RadioTestTab;

// Drives the Radio Test tab of a started GUI against the simulated chip. It checks the channel
// adjustment under LE 2M, the focus-out checks on each entry, the family-dependent TX power lists,
// and the argument texts and HCI parameters that the TX, RX, stop, reset and state buttons
// produce. The helpers read the built tab, its shared status line, and the newest journaled
// command for an opcode.
class RadioTestTabTest : public GuiFixture {
 protected:
  RadioTestTab& tab() { return *gui->built(gui->tab_dtm); }
  void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  QString status() const { return gui->built(gui->tab_dtm)->status_line->text(); }
  // The last command the chip received with this opcode.
  Bytes last_params(uint16_t opcode) const {
    // Searches newest first, so after several tests the parameters of the last matching command
    // are returned. A missing opcode fails the test and returns empty bytes.
    const auto entries = journal();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      if (it->opcode == opcode) return it->params;
    ADD_FAILURE() << "no command " << std::hex << opcode;
    return {};
  }
  // The channel is typed and focus is left so the entry's check runs, before the PHY and power
  // list positions are chosen.
  void set_radio(int channel, int phy, int power_position) {
    type_and_leave(tab().txChannelStr, QString::number(channel));
    choose(tab().pktPhySelect, phy);
    choose(tab().pktTxPwrSelect, power_position);
  }
};

TEST_F(RadioTestTabTest, LE2MSkipsChannels0_12And39WhereverTheChannelComesFrom) {
  start_window(false);
  struct Case {
    const char* how;
    int phy;          // PHY position already chosen
    int channel;      // slider position before
    int action;       // 0: choose LE 2M in the list, 1: drag slider to `to`, 2: type 1 into the PHY entry
    int to;
    int expected;
  };
  // LE 2M is list position 1. Channel 12 moves up to 13, 39 moves down to 38 and 0 moves up to 1,
  // whether the change comes from choosing the PHY, dragging the slider or typing into the PHY
  // entry. Under PHY position 0, channel 12 is kept as it is.
  const Case cases[] = {{"list", 0, 12, 0, 0, 13}, {"list", 0, 39, 0, 0, 38},  {"list", 0, 0, 0, 0, 1},
                        {"slider", 1, 5, 1, 12, 13}, {"slider", 0, 5, 1, 12, 12}, {"slider", 1, 5, 1, 39, 38},
                        {"PHY entry", 0, 12, 2, 0, 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " to channel " + std::to_string(c.expected));
    // Resetting the PHY to position 0 first lets the slider take any channel before each case.
    choose(tab().pktPhySelect, 0);
    tab().txChannelInt->setValue(c.channel);
    choose(tab().pktPhySelect, c.phy);
    if (c.action == 0) choose(tab().pktPhySelect, RadioTestTab::LE_2M_PHY_POSITION);
    if (c.action == 1) tab().txChannelInt->setValue(c.to);
    if (c.action == 2) type_and_leave(tab().pktPhyStr, "1");
    EXPECT_EQ(tab().txChannelInt->value(), c.expected);
    EXPECT_EQ(tab().txChannelStr->text(), QString::number(c.expected));
  }
  EXPECT_EQ(tab().pktPhySelect->currentText(), "LE 2M PHY");
  EXPECT_EQ(tab().current_phy_index_radio, 1);
}

TEST_F(RadioTestTabTest, FocusOutChecksTakeGoodValuesAndFallBackOnBadOnes) {
  start_window(false);  // TIBRO_1X: TX power in dBm
  struct Case {
    const char* field;
    guitk::CheckedEntry* RadioTestTab::*entry;
    QString typed;
    QString entry_after;
    std::function<int(RadioTestTab&)> control;
    int control_after;
    bool error;
  };
  auto slider = [](QSlider* RadioTestTab::*s) { return [s](RadioTestTab& t) { return (t.*s)->value(); }; };
  auto list = [](QComboBox* RadioTestTab::*l) { return [l](RadioTestTab& t) { return (t.*l)->currentIndex(); }; };
  // Bad input falls back to a default and logs an error, except for the payload, whose entry keeps
  // 9 while the list stays at the previous 3. On this family the power list runs from -20 to 10
  // dBm, so 10 is position 11 and the fallback 0 dBm is position 6. Data length accepts 1 to 255
  // and falls back to 1.
  const Case cases[] = {
      {"channel", &RadioTestTab::txChannelStr, "17", "17", slider(&RadioTestTab::txChannelInt), 17, false},
      {"channel", &RadioTestTab::txChannelStr, "40", "0", slider(&RadioTestTab::txChannelInt), 0, true},
      {"channel", &RadioTestTab::txChannelStr, "abc", "0", slider(&RadioTestTab::txChannelInt), 0, true},
      {"payload", &RadioTestTab::pktPayloadStr, "3", "3", list(&RadioTestTab::pktPayloadSelect), 3, false},
      {"payload", &RadioTestTab::pktPayloadStr, "9", "9", list(&RadioTestTab::pktPayloadSelect), 3, true},
      {"phy", &RadioTestTab::pktPhyStr, "3", "3", list(&RadioTestTab::pktPhySelect), 3, false},
      {"phy", &RadioTestTab::pktPhyStr, "7", "0", list(&RadioTestTab::pktPhySelect), 0, true},
      {"tx power", &RadioTestTab::pktTxPwrStr, "10", "10", list(&RadioTestTab::pktTxPwrSelect), 11, false},
      {"tx power", &RadioTestTab::pktTxPwrStr, "3", "0", list(&RadioTestTab::pktTxPwrSelect), 6, true},
      {"data length", &RadioTestTab::testDataLenStr, "100", "100", slider(&RadioTestTab::testDataLenInt), 100, false},
      {"data length", &RadioTestTab::testDataLenStr, "0", "1", slider(&RadioTestTab::testDataLenInt), 1, true},
      {"data length", &RadioTestTab::testDataLenStr, "256", "1", slider(&RadioTestTab::testDataLenInt), 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " typed " + c.typed.toStdString());
    // The log is cleared before each case so that the error check covers only that case.
    clear_lines();
    type_and_leave(tab().*c.entry, c.typed);
    EXPECT_EQ((tab().*c.entry)->text(), c.entry_after);
    EXPECT_EQ(c.control(tab()), c.control_after);
    EXPECT_EQ(has_line(DbgLevel::ERROR, "Input Parameter out of range"), c.error);
  }
}

TEST_F(RadioTestTabTest, ChannelFallbackUnderLE2MIsTheFirstOfferedChannel) {
  start_window(false);
  choose(tab().pktPhySelect, RadioTestTab::LE_2M_PHY_POSITION);
  type_and_leave(tab().txChannelStr, "12");
  // Under LE 2M the fallback is channel 1, the first channel the tab offers, rather than 0.
  EXPECT_EQ(tab().txChannelInt->value(), 1);
  EXPECT_EQ(tab().txChannelStr->text(), "1");
  EXPECT_TRUE(has_line(DbgLevel::ERROR, "Input Parameter out of range"));
}

TEST_F(RadioTestTabTest, TxPowerListFollowsTheFamily) {
  start_window(false);
  struct Case {
    ChipFamily family;
    int count;
    QString first, last, selected, entry;
  };
  // VALLEN and the MORVA families show index and dBm together, with the index in the entry.
  // TIBRO_1X and LUNDRA show only dBm, and the entry holds the dBm number. Each family starts at 0
  // dBm.
  const Case cases[] = {{ChipFamily::VALLEN, 8, "0(-20dBm)", "7(4dBm)", "5(0dBm)", "5"},
                        {ChipFamily::MORVA, 12, "0(-20dBm)", "11(10dBm)", "6(0dBm)", "6"},
                        {ChipFamily::MORVA_20, 12, "0(-20dBm)", "11(10dBm)", "6(0dBm)", "6"},
                        {ChipFamily::TIBRO_1X, 12, "-20dBm", "10dBm", "0dBm", "0"},
                        {ChipFamily::LUNDRA, 12, "-20dBm", "10dBm", "0dBm", "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(chip_family_name(c.family));
    choose_platform(c.family);
    QComboBox* list = tab().pktTxPwrSelect;
    EXPECT_EQ(list->count(), c.count);
    EXPECT_EQ(list->itemText(0), c.first);
    EXPECT_EQ(list->itemText(list->count() - 1), c.last);
    EXPECT_EQ(list->currentText(), c.selected);
    EXPECT_EQ(tab().pktTxPwrStr->text(), c.entry);
  }
  choose_platform(ChipFamily::MORVA);
  type_and_leave(tab().pktTxPwrStr, "11");
  EXPECT_EQ(tab().pktTxPwrSelect->currentText(), "11(10dBm)");
  // Index 12 is past the 12-entry list (0 to 11), so both the list and the entry fall back to the
  // 0 dBm position, 6.
  type_and_leave(tab().pktTxPwrStr, "12");
  EXPECT_EQ(tab().pktTxPwrSelect->currentText(), "6(0dBm)");
  EXPECT_EQ(tab().pktTxPwrStr->text(), "6");
}

TEST_F(RadioTestTabTest, TxTestHandsTheArgumentTextToTheEngineAndReportsTheCount) {
  start_open(ChipFamily::TIBRO_1X);
  set_radio(5, 1, 4);  // LE 2M, -4 dBm
  click(tab().btn_txtest);
  EXPECT_TRUE(has_line(DbgLevel::INFO, "do_txtest parameter list= --chan 5 --type 0 --rate 1 --pwr -4 --len 31"));
  EXPECT_EQ(status(), "Doing Tx Testing Param: CH[5], PHY[1], TxPwr[-4]");
  EXPECT_EQ(app_cmds::tx_test_ver.load(), HciTestCmdVer::V2);
  // Position 1 of the PHY list goes out as PHY byte 2, and -4 dBm goes out as the signed byte
  // 0xFC.
  EXPECT_EQ(last_params(OPCodes::HCI_LE_TX_TEST_V4_CMD_OPCODE), (Bytes{5, 31, 0, 2, 0, 0, 0, 0xFC}));

  click(tab().btn_stoptx);
  EXPECT_EQ(status(), QString("Tx Testing done...Packets Transmitted = %1").arg(gui->shared().cmd_shell->tx_count));

  // The button text toggles, and the next TX test adds --infinite. Stopping an infinite test
  // leaves the status line empty instead of reporting a count.
  click(tab().btn_infinite);
  EXPECT_EQ(tab().btn_infinite->text(), "Disable Infinite");
  click(tab().btn_txtest);
  EXPECT_TRUE(has_line(DbgLevel::INFO, "do_txtest parameter list= --chan 5 --type 0 --rate 1 --pwr -4 --len 31 --infinite"));
  click(tab().btn_stoptx);
  EXPECT_EQ(status(), "");
}

TEST_F(RadioTestTabTest, RefusedOrImpossibleTestsLeaveTheirMark) {
  start_open(ChipFamily::TIBRO_1X);
  type_and_leave(tab().pktPayloadStr, "9");  // kept by the entry, refused by the engine
  click(tab().btn_txtest);
  EXPECT_EQ(status(), "Not able to do Tx Test");

  gui->shared().status_str.set("before");
  // A length that is not a number when the button is pressed sends nothing and leaves the status
  // line untouched.
  tab().testDataLenStr->setText("many");  // not a number at the press: nothing happens
  clear_journal();
  click(tab().btn_txtest);
  EXPECT_EQ(status(), "before");
  EXPECT_TRUE(journal().empty());

  // With the port closed, the state button logs only the infinite flag and leaves the status line
  // unchanged.
  QTest::mouseClick(gui->tab_if->btn_close_com, Qt::LeftButton);
  gui->shared().status_str.set("before");
  clear_lines();
  click(tab().btn_state);
  EXPECT_EQ(lines_at(DbgLevel::INFO), std::vector<std::string>{"Infinite is False"});
  EXPECT_EQ(status(), "before");
}

TEST_F(RadioTestTabTest, RxTestRecordsTheChannelAndTheStopShowsThePackets) {
  chipsim::ChipConfig fast;
  // Scaling model time by 1000 lets the simulated chip count packets during the 20 ms wait before
  // the stop.
  fast.time_scale = 1000;  // packets pile up in model time while the test runs
  start_open(ChipFamily::TIBRO_1X, fast);
  set_radio(5, 1, 6);
  click(tab().btn_rxtest);
  EXPECT_EQ(status(), "Doing Rx Testing...Rx Param: CH[5], PHY[1]");
  const guitk::RxRecord& rx = gui->shared().rx;
  EXPECT_EQ(rx.rxtest_chan, 5);
  // The start records the channel and the rate per channel. The stop stores the received count
  // under that channel, and that count is what the status line and the trace show.
  EXPECT_EQ(rx.rxtest_rate[5], 1);

  QTest::qWait(20);
  click(tab().btn_stoprx);
  const int packets = rx.rxtest_nop[5];
  EXPECT_GT(packets, 0);
  EXPECT_EQ(status(), QString("Packets Received: %1 CH[5], PHY[1]").arg(packets));
  EXPECT_TRUE(has_line(DbgLevel::TRACE, "LE Test End chan[5] rate[1] received packet[" + std::to_string(packets) + "]"));
}

TEST_F(RadioTestTabTest, CteSettingsSwitchTheMorvaTestsToTheNewerCommands) {
  start_open(ChipFamily::MORVA_20);
  guitk::CteTab& cte = *gui->built(gui->tab_cte);
  // With CTE enabled on MORVA_20, the TX test takes V4 and the RX test takes V3. The --SP_len 12
  // matches the 12 bytes that follow the fixed parameters in both commands.
  cte.enableCTE->setChecked(true);
  cte.cteLen_noCTE->setChecked(true);
  choose(cte.cteTypeSelect, 1);
  choose(cte.slotDurSelect, 1);
  set_radio(10, 0, 6);
  click(tab().btn_txtest);
  EXPECT_TRUE(has_line(DbgLevel::INFO,
                       "do_txtest parameter list= --chan 10 --type 0 --rate 0 --pwr 6 --len 31 --cte_len 0 "
                       "--cte_type 1 --SP_len 12 --ant_id 000100020003000100020003"));
  EXPECT_EQ(app_cmds::tx_test_ver.load(), HciTestCmdVer::V4);
  const Bytes tx = last_params(OPCodes::HCI_LE_TX_TEST_V4_CMD_OPCODE);
  ASSERT_EQ(tx.size(), 8u + 12u);
  EXPECT_EQ(Bytes(tx.begin(), tx.begin() + 7), (Bytes{10, 31, 0, 1, 0, 1, 12}));

  click(tab().btn_stoptx);
  // Unchecking the no-CTE length sends a CTE length of 20 in the RX command, where the TX command
  // earlier had 0.
  cte.cteLen_noCTE->setChecked(false);
  click(tab().btn_rxtest);
  EXPECT_EQ(app_cmds::rx_test_ver.load(), HciTestCmdVer::V3);
  const Bytes rx = last_params(OPCodes::HCI_LE_RX_TEST_V3_CMD_OPCODE);
  ASSERT_EQ(rx.size(), 7u + 12u);
  EXPECT_EQ(Bytes(rx.begin(), rx.begin() + 7), (Bytes{10, 1, 0, 20, 1, 2, 12}));
}

TEST_F(RadioTestTabTest, ResetTurnsUnsyncModeOffOnTibroOnly) {
  // Reset clears the status line and sends HCI reset first. Only TIBRO_1X ends with the
  // unsync-mode command, sent with parameter 0.
  for (ChipFamily family : {ChipFamily::TIBRO_1X, ChipFamily::LUNDRA}) {
    SCOPED_TRACE(chip_family_name(family));
    start_open(family);
    gui->shared().status_str.set("Doing Tx Testing");
    click(tab().btn_reset);
    EXPECT_EQ(status(), "");
    const auto opcodes = journal_opcodes();
    ASSERT_FALSE(opcodes.empty());
    EXPECT_EQ(opcodes.front(), OPCodes::HCI_RESET);
    const bool unsync_sent = opcodes.back() == OPCodes::OPCODE_VS_SET_CS_TEST_UNSYNC_MODE;
    EXPECT_EQ(unsync_sent, family == ChipFamily::TIBRO_1X);
    if (unsync_sent) {
      EXPECT_EQ(journal().back().params, Bytes{0});
    }
  }
}

TEST_F(RadioTestTabTest, RegisterTabSharesTheStatusLine) {
  // Set before the window starts, so the register tab is built, and its write button reports to
  // the same status line as the radio test tab.
  guitk::QUORVEL_ENG_MODE = true;
  start_open(ChipFamily::TIBRO_1X);
  click(gui->built(gui->tab_reg)->btn_write);
  EXPECT_EQ(status(), "write reg. success");
  EXPECT_EQ(gui->built(gui->tab_reg)->status_line->text(), "write reg. success");
}

}  // namespace
