// The "CS FCC Test" tab: its place and family, its sliders, entry rules and PHY-driven control
// states, the argument strings its buttons hand to the engine, and its two background
// transmissions driven from the buttons against the virtual chip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>

#include "co_hci/co_opcodes.h"
#include "gui_fixture.h"
#include "guitk/tabs/cs_fcc_tab.h"
#include "guitk/tabs/interface_tab.h"

namespace {

using guitk::CsFccTab;

// Opcodes of the tab's channel sounding commands as they appear in the chip's journal, looked up
// through commands().
constexpr uint16_t LE_CS_TEST = 0x2095;
constexpr uint16_t LE_CS_TEST_END = 0x2096;
// Byte offsets into the parameters of a LE_CS_TEST command, as the checks below read them.
constexpr size_t CS_TX_POWER = 14, CS_T_SW_TIME = 19, CS_ANTENNA_CONFIG = 20, CS_CHANNEL = 31,
                 CS_TONE_EXTENSION = 32;
// Positions in the PHY list in its order. choose() selects by position, so LE1M_DUTY is entry 0,
// "LE 1M GFSK with Duty".
enum Phy { LE1M_DUTY, LE2M_DUTY, ASK_DUTY, LE1M_CONT, LE2M_CONT, ASK_CONT };

class CsFccTabTest : public GuiFixture {
 protected:
  CsFccTab& tab() { return *gui->built(gui->tab_cs_fcc); }
  void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  QString status() const { return gui->built(gui->tab_cs_fcc)->status_line->text(); }
  // Every journal entry with that opcode, in the order the chip received them.
  std::vector<chipsim::JournalEntry> commands(uint16_t opcode) const {
    std::vector<chipsim::JournalEntry> found;
    for (auto& entry : journal())
      if (entry.opcode == opcode) found.push_back(entry);
    return found;
  }
  // Lets the window run (posted statuses arrive) until `done` or the time is up.
  bool run_until(const std::function<bool()>& done, int timeout_ms = 10000) {
    return QTest::qWaitFor(done, timeout_ms);
  }
  // True once at least `count` CS test commands have arrived; workers still running may send more.
  bool wait_for_cs_tests(size_t count) {
    return run_until([&] { return commands(LE_CS_TEST).size() >= count; });
  }
  bool wait_for_status(const QString& text) {
    return run_until([&] { return status() == text; });
  }
  // The workers' tests count on every CS command being answered: a loaded machine (or a
  // sanitizer build) may take longer than the short test time-out, so the engine waits longer,
  // except where a test silences the chip.
  void start_ask_duty(bool patient = true) {
    start_open(ChipFamily::TIBRO_1X);
    // The PHY is chosen after the port opens, so ASK_DUTY's mode-2 controls are open when each
    // test begins.
    if (patient) gui->shared().cmd_shell->timings.cs_timeout_s = 2.0;
    choose(tab().pkt_phy_select_cs_fcc, ASK_DUTY);
  }
};

// The tab keeps index 2 for every family and is shown only for TIBRO_1X. Every family leaves the
// power list at six entries with entry 0 chosen.
TEST_F(CsFccTabTest, ThirdPageShownOnlyForTibroWithItsStartValues) {
  start_window(false);
  EXPECT_EQ(gui->tabCtrl->indexOf(gui->tab_cs_fcc), 2);
  EXPECT_EQ(gui->tabCtrl->tabText(2), "CS FCC Test");
  EXPECT_TRUE(gui->tab_shown(gui->tab_cs_fcc));
  for (ChipFamily family : {ChipFamily::VALLEN, ChipFamily::MORVA, ChipFamily::MORVA_20, ChipFamily::LUNDRA,
                            ChipFamily::TIBRO_1X}) {
    SCOPED_TRACE(chip_family_name(family));
    choose_platform(family);
    EXPECT_EQ(gui->tab_shown(gui->tab_cs_fcc), family == ChipFamily::TIBRO_1X);
    EXPECT_EQ(gui->tabCtrl->indexOf(gui->tab_cs_fcc), 2);
    // The second chip-change callback refills the same six entries for every family.
    QComboBox* power = tab().pkt_tx_pwr_select_cs_fcc;
    ASSERT_EQ(power->count(), 6);
    EXPECT_EQ(power->itemText(0), "0(0dBm)");
    EXPECT_EQ(power->itemText(5), "10(10dBm)");
    EXPECT_EQ(power->currentIndex(), 0);
    EXPECT_EQ(tab().pkt_tx_pwr_str_cs_fcc->text(), "0");
  }
  EXPECT_EQ(tab().pkt_phy_select_cs_fcc->currentText(), "LE 1M GFSK with Duty");
  EXPECT_EQ(tab().tx_channel_str_cs_fcc->text(), "2");
  EXPECT_EQ(tab().test_data_len_str_cs_fcc->text(), "31");
  EXPECT_EQ(tab().tx_retrigger_interval_str_cs_fcc->text(), "0.50");
  EXPECT_EQ(tab().hop_tx_sleep_time_str_cs_fcc->text(), "0.50");
  EXPECT_FALSE(tab().mode2_tx_power_override_enabled_cs_fcc->isChecked());
  EXPECT_EQ(tab().mode2_tx_power_override_select_cs_fcc->currentText(), "0dBm");
  EXPECT_EQ(tab().mode2_tx_power_override_str_cs_fcc->text(), "0x7F");
  EXPECT_EQ(tab().mode2_t_sw_time_select_cs_fcc->currentText(), "0 us");
  EXPECT_EQ(tab().mode2_tone_extension_select_cs_fcc->currentText(), "Without");
}

TEST_F(CsFccTabTest, SlidersShowTheirValuesAndSkipTheChannelsLeftOut) {
  start_window(false);
  // Positions 0 and 1 land on 2 and positions 23 to 25 land on 26, while 22 and 76 stay, so the
  // slider skips channels 0, 1 and 23 to 25.
  const std::pair<int, int> channels[] = {{0, 2}, {1, 2}, {23, 26}, {24, 26}, {25, 26}, {22, 22}, {76, 76}};
  for (const auto& [position, shown] : channels) {
    tab().tx_channel_int_cs_fcc->setValue(position);
    EXPECT_EQ(tab().tx_channel_int_cs_fcc->value(), shown) << position;
    EXPECT_EQ(tab().tx_channel_str_cs_fcc->text(), QString::number(shown)) << position;
  }
  tab().test_data_len_int_cs_fcc->setValue(200);
  EXPECT_EQ(tab().test_data_len_str_cs_fcc->text(), "200");
  // The hop sleep slider counts hundredths of a second: 123 shows as 1.23 and goes at once into
  // the atomic live setting.
  tab().hop_tx_sleep_time_float_cs_fcc->setValue(123);
  EXPECT_EQ(tab().hop_tx_sleep_time_str_cs_fcc->text(), "1.23");
  EXPECT_DOUBLE_EQ(tab().live_settings().hop_sleep_s.load(), 1.23);
  tab().tx_retrigger_interval_float_cs_fcc->setValue(7);
  EXPECT_EQ(tab().tx_retrigger_interval_str_cs_fcc->text(), "0.07");
}

TEST_F(CsFccTabTest, FocusOutChecksTakeGoodValuesAndFallBackOnBadOnes) {
  start_window(false);
  choose(tab().pkt_phy_select_cs_fcc, ASK_DUTY);  // opens the hop sleep entry
  choose(tab().pkt_phy_select_cs_fcc, LE1M_DUTY);
  struct Case {
    const char* field;
    guitk::CheckedEntry* CsFccTab::*entry;
    QString typed;
    QString entry_after;
    std::function<int(CsFccTab&)> control;
    int control_after;
    bool error;
    Phy phy = LE1M_DUTY;
  };
  // Each builds a getter through a pointer to member, so a case can name which control's value to
  // compare.
  auto slider = [](QSlider* CsFccTab::*s) { return [s](CsFccTab& t) { return (t.*s)->value(); }; };
  auto list = [](QComboBox* CsFccTab::*l) { return [l](CsFccTab& t) { return (t.*l)->currentIndex(); }; };
  const auto channel = slider(&CsFccTab::tx_channel_int_cs_fcc);
  const auto payload = list(&CsFccTab::pkt_payload_select_cs_fcc);
  const auto power = list(&CsFccTab::pkt_tx_pwr_select_cs_fcc);
  const auto length = slider(&CsFccTab::test_data_len_int_cs_fcc);
  const auto sleep = slider(&CsFccTab::hop_tx_sleep_time_float_cs_fcc);
  // A refused entry falls back to a default, not to the last good value: "40" is taken, then "24",
  // a skipped channel, leaves "2". A refused payload "8" stays in the entry while the list keeps
  // 5. "6" picks power list index 3 and "3" falls back to 0. A length of 0 becomes 1. Hop sleep
  // 0.01 and 5 become slider 1 and 500, while 5.01 falls back to 0.50.
  const Case cases[] = {
      {"channel", &CsFccTab::tx_channel_str_cs_fcc, "40", "40", channel, 40, false},
      {"channel", &CsFccTab::tx_channel_str_cs_fcc, "24", "2", channel, 2, true},
      {"channel", &CsFccTab::tx_channel_str_cs_fcc, "1", "2", channel, 2, true},
      {"channel", &CsFccTab::tx_channel_str_cs_fcc, "77", "2", channel, 2, true},
      {"channel", &CsFccTab::tx_channel_str_cs_fcc, "ch", "2", channel, 2, true},
      {"payload", &CsFccTab::pkt_payload_str_cs_fcc, "5", "5", payload, 5, false},
      {"payload", &CsFccTab::pkt_payload_str_cs_fcc, "8", "8", payload, 5, true},
      {"tx power", &CsFccTab::pkt_tx_pwr_str_cs_fcc, "6", "6", power, 3, false},
      {"tx power", &CsFccTab::pkt_tx_pwr_str_cs_fcc, "3", "0", power, 0, true},
      {"data length", &CsFccTab::test_data_len_str_cs_fcc, "255", "255", length, 255, false},
      {"data length", &CsFccTab::test_data_len_str_cs_fcc, "0", "1", length, 1, true},
      {"hop sleep", &CsFccTab::hop_tx_sleep_time_str_cs_fcc, "0.01", "0.01", sleep, 1, false, ASK_DUTY},
      {"hop sleep", &CsFccTab::hop_tx_sleep_time_str_cs_fcc, "5", "5", sleep, 500, false, ASK_DUTY},
      {"hop sleep", &CsFccTab::hop_tx_sleep_time_str_cs_fcc, "5.01", "0.50", sleep, 50, true, ASK_DUTY},
      {"hop sleep", &CsFccTab::hop_tx_sleep_time_str_cs_fcc, "soon", "0.50", sleep, 50, true, ASK_DUTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " typed " + c.typed.toStdString());
    // The PHY is chosen per case because the hop sleep entry is open only with ASK_DUTY.
    choose(tab().pkt_phy_select_cs_fcc, c.phy);
    // Cleared so the error check sees only this case's lines.
    clear_lines();
    type_and_leave(tab().*c.entry, c.typed);
    EXPECT_EQ((tab().*c.entry)->text(), c.entry_after);
    EXPECT_EQ(c.control(tab()), c.control_after);
    EXPECT_EQ(has_line(DbgLevel::ERROR, "Input Parameter out of range"), c.error);
  }
  // The retrigger interval entry is never open to typing; its rule still holds for its text.
  tab().tx_retrigger_interval_str_cs_fcc->setText("0");
  // The check returns false for "0", restores "0.50" and puts 0.5 back into the live setting.
  EXPECT_FALSE(tab().retrigger_interval_focusout_cs_fcc());
  EXPECT_EQ(tab().tx_retrigger_interval_str_cs_fcc->text(), "0.50");
  EXPECT_DOUBLE_EQ(tab().live_settings().retrigger_interval_s.load(), 0.5);
}

TEST_F(CsFccTabTest, OverrideCodeEntryRule) {
  start_window(false);
  choose(tab().pkt_phy_select_cs_fcc, ASK_DUTY);
  guitk::CheckedEntry* entry = tab().mode2_tx_power_override_str_cs_fcc;
  struct Case {
    bool ticked;
    QString typed, entry_after, list_after;
    int code;
    bool error;
  };
  // With the box cleared, any text reverts to "0x7F", and it is an error unless it was that code.
  // With the box ticked, hex is matched case-insensitively and shown as "0x" plus upper-case
  // digits. A decimal is a list position, so "0" gives 0xEC and "11" gives 0x0A. "12", codes
  // outside the list and non-numbers fall back to 0x00 and 0dBm.
  const Case cases[] = {
      // The check box cleared: the code is 0x7F, and the entry only shows it.
      {false, "0x7F", "0x7F", "0dBm", 0x7F, false},
      {false, " 0x7f ", "0x7F", "0dBm", 0x7F, false},
      {false, "0xEC", "0x7F", "0dBm", 0x7F, true},
      {false, "abc", "0x7F", "0dBm", 0x7F, true},
      // Ticked: a code of the list in hexadecimal, or a list position.
      {true, "0xec", "0xEC", "-20dBm", 0xEC, false},
      {true, "11", "0x0A", "10dBm", 0x0A, false},
      {true, " 0XF6 ", "0xF6", "-10dBm", 0xF6, false},
      {true, "0", "0xEC", "-20dBm", 0xEC, false},
      {true, "12", "0x00", "0dBm", 0x00, true},
      {true, "0x7E", "0x00", "0dBm", 0x00, true},
      {true, "0x7F", "0x00", "0dBm", 0x00, true},
      {true, "abc", "0x00", "0dBm", 0x00, true},
      {true, "-1", "0x00", "0dBm", 0x00, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString() + (c.ticked ? " ticked" : " cleared"));
    tab().mode2_tx_power_override_enabled_cs_fcc->setChecked(c.ticked);
    clear_lines();
    type_and_leave(entry, c.typed);
    EXPECT_EQ(entry->text(), c.entry_after);
    EXPECT_EQ(tab().mode2_tx_power_override_select_cs_fcc->currentText(), c.list_after);
    // The live setting a running hop reads and the code the tab reports must agree after each
    // entry.
    EXPECT_EQ(tab().live_settings().hop_power.load(), c.code);
    EXPECT_EQ(tab().mode2_tx_power_override_code(), c.code);
    EXPECT_EQ(has_line(DbgLevel::ERROR, "Input Parameter out of range"), c.error);
  }
}

TEST_F(CsFccTabTest, PointerPassingOverTheClearedOverrideKeepsTheDefaultPower) {
  start_ask_duty();
  guitk::CheckedEntry* entry = tab().mode2_tx_power_override_str_cs_fcc;
  QEvent enter(QEvent::Enter), leave(QEvent::Leave);
  // Hovering gives the entry focus without a click, so just passing over it runs the focus-out
  // check on the cleared override.
  QApplication::sendEvent(entry, &enter);
  ASSERT_TRUE(entry->hasFocus());
  QApplication::sendEvent(entry, &leave);  // its focus-out check runs
  EXPECT_EQ(entry->text(), "0x7F");
  EXPECT_TRUE(lines_at(DbgLevel::ERROR).empty());
  click(tab().btn_txtest);
  ASSERT_TRUE(wait_for_cs_tests(1));
  click(tab().btn_stoptx);
  // The first CS test still carries 0x7F at the power offset.
  EXPECT_EQ(commands(LE_CS_TEST).at(0).params.at(CS_TX_POWER), 0x7F);
}

TEST_F(CsFccTabTest, OverrideCheckBoxSwitchesBetweenTheListCodeAnd0x7F) {
  start_window(false);
  // ASK_DUTY opens the check box, but the list stays closed until the box is ticked.
  choose(tab().pkt_phy_select_cs_fcc, ASK_DUTY);
  QCheckBox* box = tab().mode2_tx_power_override_enabled_cs_fcc;
  QComboBox* list = tab().mode2_tx_power_override_select_cs_fcc;
  EXPECT_FALSE(list->isEnabled());
  box->setChecked(true);
  EXPECT_TRUE(list->isEnabled());
  // The first tick shows the list's current code, 0dBm, which is 0x00.
  EXPECT_EQ(tab().mode2_tx_power_override_str_cs_fcc->text(), "0x00");
  choose_text(list, "-10dBm");
  EXPECT_EQ(tab().mode2_tx_power_override_str_cs_fcc->text(), "0xF6");
  box->setChecked(false);
  EXPECT_FALSE(list->isEnabled());
  // Clearing shows 0x7F, and ticking again restores the last list choice, 0xF6, not 0x00.
  EXPECT_EQ(tab().mode2_tx_power_override_str_cs_fcc->text(), "0x7F");
  EXPECT_EQ(tab().mode2_tx_power_override_code(), 0x7F);
  box->setChecked(true);
  EXPECT_EQ(tab().mode2_tx_power_override_str_cs_fcc->text(), "0xF6");
  choose(tab().pkt_phy_select_cs_fcc, LE1M_DUTY);
  EXPECT_TRUE(list->isEnabled());  // follows the check box whatever the PHY
  // The check box itself is closed outside ASK_DUTY.
  EXPECT_FALSE(box->isEnabled());
}

TEST_F(CsFccTabTest, PhyChoiceSetsCodeContinuityAndWhichControlsAreOpen) {
  start_window(false);
  struct Row {
    Phy phy;
    const char* code;
    bool continuous;
  };
  // Each PHY has the same code in its duty and continuous forms (0, 1 and 4), and only the _CONT
  // entries set the continuous flag.
  const Row rows[] = {{LE1M_DUTY, "0", false}, {LE2M_DUTY, "1", false}, {ASK_DUTY, "4", false},
                      {LE1M_CONT, "0", true},  {LE2M_CONT, "1", true},  {ASK_CONT, "4", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.phy);
    choose(tab().pkt_phy_select_cs_fcc, row.phy);
    EXPECT_EQ(tab().pkt_phy_str_cs_fcc, row.code);
    EXPECT_EQ(tab().enable_infinite_cs_fcc, row.continuous);
    // Mode-2 controls are open only with ASK_DUTY, not with ASK_CONT, and the fixed power and
    // length controls take the opposite state.
    const bool mode2 = row.phy == ASK_DUTY;
    for (QWidget* w : std::initializer_list<QWidget*>{tab().pkt_tx_pwr_select_cs_fcc, tab().pkt_tx_pwr_str_cs_fcc,
                                                      tab().test_data_len_int_cs_fcc, tab().test_data_len_str_cs_fcc})
      EXPECT_EQ(w->isEnabled(), !mode2);
    for (QWidget* w : std::initializer_list<QWidget*>{
             tab().hop_tx_sleep_time_float_cs_fcc, tab().hop_tx_sleep_time_str_cs_fcc, tab().btn_start_hop_tx,
             tab().btn_stop_hop_tx, tab().mode2_tx_power_override_enabled_cs_fcc,
             tab().mode2_tx_power_override_str_cs_fcc, tab().mode2_t_sw_time_select_cs_fcc,
             tab().mode2_tone_antenna_config_select_cs_fcc, tab().mode2_tone_extension_select_cs_fcc})
      EXPECT_EQ(w->isEnabled(), mode2);
    // The retrigger interval controls and the override list stay closed under every PHY; the list
    // opens only through the check box.
    EXPECT_FALSE(tab().tx_retrigger_interval_float_cs_fcc->isEnabled());
    EXPECT_FALSE(tab().tx_retrigger_interval_str_cs_fcc->isEnabled());
    EXPECT_FALSE(tab().mode2_tx_power_override_select_cs_fcc->isEnabled());
    for (QWidget* w : std::initializer_list<QWidget*>{tab().tx_channel_int_cs_fcc, tab().pkt_phy_select_cs_fcc,
                                                      tab().btn_reset, tab().btn_txtest, tab().btn_rxtest})
      EXPECT_TRUE(w->isEnabled());
  }
}

TEST_F(CsFccTabTest, TxTestHandsTheArgumentStringToTheChannelSoundingPath) {
  start_open(ChipFamily::TIBRO_1X);
  type_and_leave(tab().tx_channel_str_cs_fcc, "40");
  choose(tab().pkt_payload_select_cs_fcc, 3);
  choose(tab().pkt_phy_select_cs_fcc, LE2M_DUTY);
  choose_text(tab().pkt_tx_pwr_select_cs_fcc, "6(6dBm)");
  type_and_leave(tab().test_data_len_str_cs_fcc, "100");
  // Preset to V4 to show that pressing Tx leaves the command version at V2.
  app_cmds::tx_test_ver = HciTestCmdVer::V4;
  click(tab().btn_txtest);
  // Channel 40, payload position 3, LE2M's code 1, power 6 from "6(6dBm)" and length 100 make up
  // the argument string.
  EXPECT_TRUE(has_line(DbgLevel::INFO, "do_txtest_cs_fcc parameter list= --chan 40 --type 3 --rate 1 --pwr 6 --len 100"));
  EXPECT_EQ(status(), "Doing Tx Testing...Tx Param: CH[40], PHY[1], TxPwr[6]");
  EXPECT_EQ(app_cmds::tx_test_ver.load(), HciTestCmdVer::V2);
  const auto trigger = commands(OPCodes::HCI_LE_ENH_TX_TEST_CMD_OPCODE);
  ASSERT_EQ(trigger.size(), 1u);
  EXPECT_EQ(trigger[0].params, (Bytes{0, 100, 3, 2}));  // channel 0 triggers; the register holds 40

  click(tab().btn_stoptx);
  // The count shown is the engine's tx_count after the stop.
  EXPECT_EQ(status(), QString("Tx Test done, Packets Sent = %1").arg(gui->shared().cmd_shell->tx_count));

  // ASK_CONT adds --infinite with rate 4 and sends no CS test. The hop button stays closed, and
  // the stop leaves an empty status.
  choose(tab().pkt_phy_select_cs_fcc, ASK_CONT);
  click(tab().btn_txtest);
  EXPECT_TRUE(
      has_line(DbgLevel::INFO, "do_txtest_cs_fcc parameter list= --chan 40 --type 3 --rate 4 --pwr 6 --len 100 --infinite"));
  EXPECT_EQ(status(), "Doing Tx Testing...Tx Param: CH[40], PHY[4], TxPwr[6]");
  EXPECT_FALSE(tab().btn_start_hop_tx->isEnabled());
  click(tab().btn_stoptx);
  EXPECT_EQ(status(), "");
  EXPECT_TRUE(commands(LE_CS_TEST).empty());
}

TEST_F(CsFccTabTest, TxTestThatCannotStartSaysSo) {
  start_open(ChipFamily::TIBRO_1X);
  type_and_leave(tab().pkt_payload_str_cs_fcc, "8");  // kept by the entry, refused by the engine
  click(tab().btn_txtest);
  EXPECT_EQ(status(), "Not able to do Tx Test");
  tab().status_str_cs_fcc.set("");
  tab().pkt_payload_str_cs_fcc->setText("eight");  // no number at all
  clear_journal();
  click(tab().btn_txtest);
  EXPECT_EQ(status(), "Not able to do Tx Test");
  // Text with no number is refused before anything reaches the chip.
  EXPECT_TRUE(journal().empty());
}

TEST_F(CsFccTabTest, RxTestRecordsTheChannelAndStopRxShowsTheCount) {
  chipsim::ChipConfig fast;
  fast.time_scale = 1000;  // packets pile up in model time while the test runs
  start_open(ChipFamily::TIBRO_1X, fast);
  type_and_leave(tab().tx_channel_str_cs_fcc, "10");
  choose(tab().pkt_phy_select_cs_fcc, LE2M_DUTY);
  click(tab().btn_rxtest);
  EXPECT_EQ(status(), "Doing Rx Testing...Param: CH[10], PHY[1]");
  const guitk::RxRecord& rx = gui->shared().rx;
  EXPECT_EQ(rx.rxtest_chan, 10);
  // The Rx test records its channel and that channel's PHY code, and Stop Rx adds the packet count
  // under the same channel.
  EXPECT_EQ(rx.rxtest_rate[10], 1);
  EXPECT_EQ(commands(OPCodes::HCI_LE_ENH_RX_TEST_CMD_OPCODE).at(0).params, (Bytes{0, 2, 0}));

  // 20 ms of real time is 20 s of model time at scale 1000, enough for packets to arrive.
  QTest::qWait(20);
  click(tab().btn_stoprx);
  // The count is read from the Rx record for channel 10, which Stop Rx filled.
  const int packets = rx.rxtest_nop[10];
  EXPECT_GT(packets, 0);
  const std::string text = "Packets Received: " + std::to_string(packets) + " CH[10]PHY[1]";
  EXPECT_EQ(status().toStdString(), text);
  EXPECT_TRUE(has_line(DbgLevel::INFO, text));
}

TEST_F(CsFccTabTest, ResetLeavesUnsyncModeOnAndThePacketIntervalAtFive) {
  start_open(ChipFamily::TIBRO_1X);
  // Setting a status first shows that Reset clears it.
  tab().status_str_cs_fcc.set("Doing Tx Testing");
  click(tab().btn_reset);
  EXPECT_EQ(status(), "");
  const auto entries = journal();
  ASSERT_GE(entries.size(), 3u);
  // The reset's first journal entry is 0x0C03, and its last two carry the single bytes 1 and 5.
  EXPECT_EQ(entries.front().opcode, 0x0C03);
  EXPECT_EQ(entries[entries.size() - 2].opcode, 0xFC75);
  EXPECT_EQ(entries[entries.size() - 2].params, Bytes{1});
  EXPECT_EQ(entries.back().opcode, 0xFC74);
  EXPECT_EQ(entries.back().params, Bytes{5});
}

TEST_F(CsFccTabTest, WithoutAnOpenPortEveryButtonDoesNothing) {
  start_window(false);
  choose(tab().pkt_phy_select_cs_fcc, ASK_DUTY);
  // Without an open port, no button sends anything, writes a status or starts a worker, even with
  // the hop buttons open under ASK_DUTY.
  for (QPushButton* button : {tab().btn_reset, tab().btn_txtest, tab().btn_stoptx, tab().btn_rxtest, tab().btn_stoprx,
                              tab().btn_start_hop_tx, tab().btn_stop_hop_tx})
    click(button);
  EXPECT_EQ(status(), "");
  EXPECT_FALSE(tab().hop_tx_running_cs_fcc());
  EXPECT_FALSE(tab().tx_retrigger_running_cs_fcc());
}

TEST_F(CsFccTabTest, AskWithDutyTxTestRunsTheRetriggerAndStopTxEndsIt) {
  start_ask_duty();
  type_and_leave(tab().tx_channel_str_cs_fcc, "30");
  // Each mode-2 choice lands at its offset: "4 us" as 0x04, antenna "2" as 0x02 and "Both" as
  // 0x03. The cleared override gives power 0x7F.
  choose_text(tab().mode2_t_sw_time_select_cs_fcc, "4 us");
  choose_text(tab().mode2_tone_antenna_config_select_cs_fcc, "2");
  choose_text(tab().mode2_tone_extension_select_cs_fcc, "Both");
  click(tab().btn_txtest);
  ASSERT_TRUE(wait_for_cs_tests(1));
  EXPECT_TRUE(wait_for_status("TX retrigger running...Interval: 0.50 s"));
  const Bytes params = commands(LE_CS_TEST).at(0).params;
  EXPECT_EQ(params.at(CS_CHANNEL), 30);
  EXPECT_EQ(params.at(CS_TX_POWER), 0x7F);
  EXPECT_EQ(params.at(CS_T_SW_TIME), 0x04);
  EXPECT_EQ(params.at(CS_ANTENNA_CONFIG), 0x02);
  EXPECT_EQ(params.at(CS_TONE_EXTENSION), 0x03);
  // Under ASK_DUTY, the Tx button starts the retrigger instead of the enhanced Tx test.
  EXPECT_TRUE(commands(OPCodes::HCI_LE_ENH_TX_TEST_CMD_OPCODE).empty());

  click(tab().btn_txtest);
  // A second press while the retrigger runs is refused rather than starting another.
  EXPECT_EQ(status(), "TX retrigger already running");
  click(tab().btn_stoptx);
  EXPECT_EQ(status(), "TX retrigger stopped successfully");
  EXPECT_FALSE(tab().tx_retrigger_running_cs_fcc());
  // Stopping the retrigger sends exactly one CS test end.
  EXPECT_EQ(commands(LE_CS_TEST_END).size(), 1u);
  // The engine's TX stop did not run: no LE test end, no packet count.
  EXPECT_TRUE(commands(OPCodes::HCI_LE_TEST_END_CMD_OPCODE).empty());
  EXPECT_TRUE(commands(0xFC73).empty());
}

TEST_F(CsFccTabTest, HopFromTheButtonsReadsTheOverrideAfreshAndStopsWithOneCsStop) {
  start_ask_duty();
  // Stop before any start only reports that no hop runs.
  click(tab().btn_stop_hop_tx);
  EXPECT_EQ(status(), "Hop TX is not running");
  type_and_leave(tab().hop_tx_sleep_time_str_cs_fcc, "0.01");
  tab().mode2_tx_power_override_enabled_cs_fcc->setChecked(true);
  choose_text(tab().mode2_tx_power_override_select_cs_fcc, "-10dBm");
  click(tab().btn_start_hop_tx);
  ASSERT_TRUE(wait_for_cs_tests(2));
  click(tab().btn_start_hop_tx);
  EXPECT_EQ(status(), "Hop TX already running");
  // Changing the list mid-hop must reach later commands. Waiting for two more makes sure at least
  // one was built after the change and carries 0x0A.
  choose_text(tab().mode2_tx_power_override_select_cs_fcc, "10dBm");
  const size_t before = commands(LE_CS_TEST).size();
  ASSERT_TRUE(wait_for_cs_tests(before + 2));
  click(tab().btn_stop_hop_tx);

  EXPECT_EQ(status(), "Hop TX stopped successfully");
  EXPECT_FALSE(tab().hop_tx_running_cs_fcc());
  const auto sent = commands(LE_CS_TEST);
  // The hop starts on channel 2, the tab's start channel.
  EXPECT_EQ(sent.front().params.at(CS_CHANNEL), 2);
  EXPECT_EQ(sent.front().params.at(CS_TX_POWER), 0xF6);
  EXPECT_EQ(sent.back().params.at(CS_TX_POWER), 0x0A);
  EXPECT_EQ(commands(LE_CS_TEST_END).size(), 1u);
  // The CS stop is the last command, so nothing follows the hop's end.
  EXPECT_EQ(journal().back().opcode, LE_CS_TEST_END);
}

TEST_F(CsFccTabTest, LeavingAskWithDutyDisablesStopHopTxWhileTheHopGoesOn) {
  start_ask_duty();
  click(tab().btn_start_hop_tx);
  ASSERT_TRUE(wait_for_cs_tests(1));
  choose(tab().pkt_phy_select_cs_fcc, LE1M_DUTY);
  // The stop button closes with the PHY change, yet the worker keeps running until ASK_DUTY is
  // chosen again and the stop is pressed.
  EXPECT_FALSE(tab().btn_stop_hop_tx->isEnabled());
  EXPECT_TRUE(tab().hop_tx_running_cs_fcc());
  choose(tab().pkt_phy_select_cs_fcc, ASK_DUTY);
  click(tab().btn_stop_hop_tx);
  EXPECT_FALSE(tab().hop_tx_running_cs_fcc());
}

TEST_F(CsFccTabTest, ChoosingAnotherPlatformStopsARunningTransmissionBeforeTheTabHides) {
  struct Case {
    const char* worker;
    guitk::HoverButton* CsFccTab::*start;
    bool (CsFccTab::*running)() const;
    const char* stopped_line;
    const char* stopped;
  };
  // Both workers are checked: starting the hop or the retrigger and then choosing LUNDRA must stop
  // it while the tab is still shown.
  const Case cases[] = {
      {"hop", &CsFccTab::btn_start_hop_tx, &CsFccTab::hop_tx_running_cs_fcc, "Hop TX stopped successfully",
       "Hop TX stopped successfully"},
      {"retrigger", &CsFccTab::btn_txtest, &CsFccTab::tx_retrigger_running_cs_fcc, "TX retrigger thread stoped",
       "TX retrigger stopped successfully"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.worker);
    start_ask_duty();
    click(tab().*c.start);
    ASSERT_TRUE(wait_for_cs_tests(1));
    bool shown_when_stopped = false;  // the tab was still shown when its worker stopped
    const int listener = dbg::add_listener([&](int, const std::string& msg) {
      if (msg == c.stopped_line) shown_when_stopped = gui->tab_shown(gui->tab_cs_fcc);
    });
    // Choosing LUNDRA hides the tab and stops the worker, with a single CS test end as the last
    // command.
    choose_platform(ChipFamily::LUNDRA);
    dbg::remove_listener(listener);
    EXPECT_FALSE(gui->tab_shown(gui->tab_cs_fcc));
    EXPECT_TRUE(shown_when_stopped) << "stopped before the tab hid";
    EXPECT_FALSE((tab().*c.running)());
    EXPECT_EQ(status(), c.stopped);
    EXPECT_EQ(commands(LE_CS_TEST_END).size(), 1u);
    EXPECT_EQ(journal().back().opcode, LE_CS_TEST_END);
  }
}

TEST_F(CsFccTabTest, StopWaitKeepsTheWindowServingWithoutASecondStart) {
  start_ask_duty();
  chip->fail_cs_test_on_channel(2);  // the first hop command waits out its (2 s) time-out
  click(tab().btn_start_hop_tx);
  ASSERT_TRUE(wait_for_cs_tests(1));
  // A press of Start Hop Tx queued as the stop begins to wait is handled by the waiting window
  // and refused: the worker is still alive.
  const int listener = dbg::add_listener([this](int, const std::string& msg) {
    if (msg == "Waiting for hop TX thread to stop...")
      QMetaObject::invokeMethod(gui.get(), [this] { click(tab().btn_start_hop_tx); }, Qt::QueuedConnection);
  });
  click(tab().btn_stop_hop_tx);
  dbg::remove_listener(listener);
  EXPECT_TRUE(has_line(DbgLevel::WARN, "Hop TX already running"));
  EXPECT_EQ(status(), "Hop TX stopped successfully");
  // Exactly one CS test and one CS end, so the queued press started nothing.
  EXPECT_EQ(commands(LE_CS_TEST).size(), 1u);
  EXPECT_EQ(commands(LE_CS_TEST_END).size(), 1u);
}

TEST_F(CsFccTabTest, PortClosedUnderARunningHopLeavesTheWindowUsable) {
  start_ask_duty(false);
  type_and_leave(tab().hop_tx_sleep_time_str_cs_fcc, "0.01");
  click(tab().btn_start_hop_tx);
  ASSERT_TRUE(wait_for_cs_tests(1));
  // Closing the port under the hop makes its next command fail, and the worker reports the channel
  // in the status.
  click(gui->tab_if->btn_close_com);
  ASSERT_TRUE(run_until([&] { return status().startsWith("Hop TX failed on channel"); }));
  clear_journal();
  click(tab().btn_stop_hop_tx);  // ends the worker; no CS stop can go out
  EXPECT_FALSE(tab().hop_tx_running_cs_fcc());
  EXPECT_EQ(status(), "Hop TX stopped successfully");

  // After reopening, a new hop starts and stops normally with one CS end.
  open_port();
  click(tab().btn_start_hop_tx);
  ASSERT_TRUE(wait_for_cs_tests(1));
  click(tab().btn_stop_hop_tx);
  EXPECT_EQ(commands(LE_CS_TEST_END).size(), 1u);
}

TEST_F(CsFccTabTest, BothWorkersRunBesideTheButtonHandlersAndTheWindowClosesCleanly) {
  chipsim::ChipConfig fast;
  fast.time_scale = 1000;
  start_open(ChipFamily::TIBRO_1X, fast);
  gui->shared().cmd_shell->timings.cs_timeout_s = 2.0;  // a slow answer must not end the retrigger
  choose(tab().pkt_phy_select_cs_fcc, ASK_DUTY);
  type_and_leave(tab().hop_tx_sleep_time_str_cs_fcc, "0.01");
  // The hop and the retrigger start from the same window, one after the other, and run together.
  click(tab().btn_start_hop_tx);
  click(tab().btn_txtest);  // the retrigger
  // Four CS tests between the two workers show both are sending.
  ASSERT_TRUE(wait_for_cs_tests(4));
  EXPECT_TRUE(tab().hop_tx_running_cs_fcc() && tab().tx_retrigger_running_cs_fcc());

  choose(tab().pkt_phy_select_cs_fcc, LE1M_DUTY);
  // Three rounds of Rx, Reset, override and sleep changes run on the window thread while both
  // workers keep sending.
  for (int round = 0; round < 3; ++round) {
    click(tab().btn_rxtest);
    QTest::qWait(5);
    click(tab().btn_stoprx);
    click(tab().btn_reset);
    tab().mode2_tx_power_override_enabled_cs_fcc->setChecked(round % 2 == 0);
    tab().hop_tx_sleep_time_float_cs_fcc->setValue(1 + round);
  }
  EXPECT_TRUE(tab().hop_tx_running_cs_fcc());  // Reset does not stop the background transmissions

  // close() alone stops both workers, before the window is destroyed.
  gui->close();
  EXPECT_FALSE(tab().hop_tx_running_cs_fcc());
  EXPECT_FALSE(tab().tx_retrigger_running_cs_fcc());
  gui.reset();
}

// The engine would wait this long for a silent chip: a join or a stop that waits out an
// exchange shows as a close that takes seconds.
constexpr double PATIENT_TIMEOUT_S = 30.0;  // what a wait that is not ended would take
constexpr qint64 QUICK_MS = 10000;  // generous for a loaded machine: a stop is seen within milliseconds

// Each test starts with the worker blocked on an exchange that would otherwise last 30 s.
class CsFccSilentChipTest : public CsFccTabTest {
 protected:
  // A hop runs and its first command waits for an answer that never comes.
  void hop_waiting_on_a_silent_chip() {
    start_ask_duty();
    // The fixture's 2 s time-out is replaced by 30 s, so only a stop or close that breaks the wait
    // can finish inside QUICK_MS.
    gui->shared().cmd_shell->timings.cs_timeout_s = PATIENT_TIMEOUT_S;
    // Channel 2 is the hop's first channel, so the very first command goes unanswered.
    chip->fail_cs_test_on_channel(2);
    click(tab().btn_start_hop_tx);
    ASSERT_TRUE(wait_for_cs_tests(1));
  }
};

TEST_F(CsFccSilentChipTest, ClosingTheWindowEndsTheWorkerAtOnce) {
  ASSERT_NO_FATAL_FAILURE(hop_waiting_on_a_silent_chip());
  QElapsedTimer closing;
  closing.start();
  gui->close();
  gui.reset();
  // Finishing under QUICK_MS means closing broke the 30 s wait instead of waiting it out.
  EXPECT_LT(closing.elapsed(), QUICK_MS);
}

TEST_F(CsFccSilentChipTest, CloseComDuringTheStopsWaitSendsNothingAfterTheClose) {
  ASSERT_NO_FATAL_FAILURE(hop_waiting_on_a_silent_chip());
  const int listener = dbg::add_listener([this](int, const std::string& msg) {
    if (msg != "Waiting for hop TX thread to stop...") return;
    // Queued so the port closes while the stop is already waiting. Clearing the journal then
    // leaves only what is sent after the close.
    QMetaObject::invokeMethod(
        gui.get(),
        [this] {
          click(gui->tab_if->btn_close_com);
          clear_journal();
        },
        Qt::QueuedConnection);
  });
  QElapsedTimer stopping;
  stopping.start();
  click(tab().btn_stop_hop_tx);
  dbg::remove_listener(listener);
  EXPECT_LT(stopping.elapsed(), QUICK_MS);
  EXPECT_EQ(status(), "Hop TX stopped successfully");
  EXPECT_FALSE(tab().hop_tx_running_cs_fcc());
  QTest::qWait(50);
  // After 50 ms more, nothing has reached the chip since the close, not even a CS end.
  EXPECT_TRUE(journal().empty());
}

TEST_F(CsFccTabTest, DestroyingTheWindowEndsRunningWorkers) {
  start_ask_duty();
  click(tab().btn_start_hop_tx);
  click(tab().btn_txtest);
  ASSERT_TRUE(wait_for_cs_tests(2));
  gui.reset();  // no close first: the destructor ends them before the engine goes
  // Reaching this line without a hang or crash in the destructor is all the test asks.
  SUCCEED();
}

}  // namespace
