// The main window: settings file, tabs per family, the connection panel and its lifecycle.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QStatusBar>
#include <QTest>
#include <filesystem>
#include <future>

#include "gui_fixture.h"
#include "guitk/tabs/cs_fcc_tab.h"
#include "guitk/tabs/cte_tab.h"
#include "guitk/tabs/interface_tab.h"
#include "guitk/tabs/radio_test_tab.h"
#include "guitk/tabs/reg_rw_tab.h"
#include "guitk/window/window_art.h"
#include "guitk/tabs/xtal32k_tab.h"
#include "support/loopback_socket.h"
#include "support/ser2net_server.h"

namespace {

using guitk::INI_FILE;

class MainWindowTest : public GuiFixture {
 protected:
  // Collects every tab's title in index order, hidden tabs included, because tabText is read by
  // index across the whole count.
  std::vector<QString> tab_titles() const {
    std::vector<QString> titles;
    for (int i = 0; i < gui->tabCtrl->count(); ++i) titles.push_back(gui->tabCtrl->tabText(i));
    return titles;
  }
};

// Ports returned by a fake scan. COM7 has no description and is shown by its name alone, as the
// "usual INI rules" case expects.
const std::vector<PortEntry> BOARD_PORTS = {{"COM4", "Board"}, {"COM1", "First"}, {"COM7", ""}};

// One row of the settings table: the file text to write, then the expected platform position,
// rate, flow control, selected port and whether the [uartsave] section was found.
struct SettingsCase {
  const char* name;
  const char* file;  // nullptr: no settings file
  int platform;
  int baudrate;
  bool cts_rts;
  QString port;
  bool section_found;
};

TEST_F(MainWindowTest, SavedSettingsAreAppliedAndBadOnesFallBackToDefaults) {
  // When nothing usable is saved, the defaults are platform 3, 460800 baud, no CTS/RTS and "COM1 -
  // First", even though COM4 is listed first. A section with bad values still counts as found, and
  // valid keys apply while each bad one falls back alone. "COM4" without its description matches
  // no listed entry.
  const SettingsCase cases[] = {
      {"no file", nullptr, 3, 460800, false, "COM1 - First", false},
      {"all saved", "[uartsave]\ncom = COM4 - Board\nbaudrate = 921600\nctsrts = 1\nplatform = 4\n", 4, 921600, true,
       "COM4 - Board", true},
      {"usual INI rules", "# comment\n; another\n[uartsave]\nCOM: COM7  \nPlatform=1\nCTSRTS = 01\n", 1, 460800, true,
       "COM7", true},
      {"saved platform 0", "[uartsave]\nplatform = 0\n", 0, 460800, false, "COM1 - First", true},
      {"platform out of range", "[uartsave]\nplatform = 9\n", 3, 460800, false, "COM1 - First", true},
      {"platform not a number", "[uartsave]\nplatform = QV-A\nctsrts = yes\n", 3, 460800, false, "COM1 - First", true},
      {"rate not offered, port gone", "[uartsave]\nbaudrate = 12345\ncom = COM4\n", 3, 460800, false, "COM1 - First",
       true},
      {"other sections only", "[other]\nplatform = 1\n", 3, 460800, false, "COM1 - First", false},
      {"garbage", "\x01\x02 not an ini file\n[uartsave\nplatform 1\n", 3, 460800, false, "COM1 - First", false},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file first, so no earlier case's settings leak into this one.
    std::filesystem::remove(INI_FILE);
    if (c.file) write_file(INI_FILE, c.file);
    clear_lines();
    start_window(false, BOARD_PORTS);
    const guitk::InterfaceTab& tab = *gui->tab_if;
    EXPECT_EQ(tab.platform_position(), c.platform);
    // The chosen position is also published to the shared chip_used value, so the combo position
    // and the family enum must line up.
    EXPECT_EQ(static_cast<int>(app_cmds::chip_used.load()), c.platform);
    EXPECT_EQ(tab.baudrate(), c.baudrate);
    EXPECT_EQ(tab.cts_rts() == 1, c.cts_rts);
    EXPECT_EQ(tab.combo_ports->currentText(), c.port);
    EXPECT_EQ(has_line(DbgLevel::TRACE, "find and load .ini(QuorvelSondel.ini)"), c.section_found);
    EXPECT_EQ(has_line(DbgLevel::WARN,
                       "not find .ini(QuorvelSondel.ini) file or                 section name(uartsave)"),
              !c.section_found);
    // Bad or missing settings are logged but never shown in the status bar.
    EXPECT_TRUE(gui->statusBar()->currentMessage().isEmpty());
  }
}

TEST_F(MainWindowTest, SaveProfileWritesExactlyTheOneSection) {
  // The extra [mine] section must be gone afterwards: saving rewrites the whole file with just
  // [uartsave], its keys in a fixed order and a trailing blank line. LUNDRA is saved as platform
  // 4.
  write_file(INI_FILE, "[uartsave]\nplatform = 0\n\n[mine]\nkeep = me\n");
  start_window(false, BOARD_PORTS);
  choose_platform(ChipFamily::LUNDRA);
  choose_text(gui->tab_if->combo_ports, "COM4 - Board");
  choose_text(gui->tab_if->combo_baudrate, "921600");
  gui->tab_if->check_cts_rts->setChecked(true);
  QTest::mouseClick(gui->tab_if->btn_save_profile, Qt::LeftButton);
  EXPECT_EQ(read_file(INI_FILE), "[uartsave]\ncom = COM4 - Board\nbaudrate = 921600\nctsrts = 1\nplatform = 4\n\n");
  EXPECT_TRUE(has_line(DbgLevel::INFO, "call save_profile"));
}

TEST_F(MainWindowTest, UnusableSettingsFileIsReportedAndTheWindowKeepsWorking) {
  // A directory at the settings path makes both the load and the save fail, which exercises both
  // error reports.
  std::filesystem::create_directory(INI_FILE);  // neither readable nor writable as a file
  start_window(false, BOARD_PORTS);
  // The load failure is shown in the status bar with the path, and the default platform 3 applies.
  EXPECT_TRUE(gui->statusBar()->currentMessage().contains(INI_FILE));
  EXPECT_EQ(gui->tab_if->platform_position(), 3);

  gui->statusBar()->clearMessage();
  QTest::mouseClick(gui->tab_if->btn_save_profile, Qt::LeftButton);
  EXPECT_TRUE(gui->statusBar()->currentMessage().contains("cannot write"));
  // The window still reacts to a platform change after both failures.
  choose_platform(ChipFamily::MORVA);
  EXPECT_TRUE(gui->tab_shown(gui->tab_cte));
}

TEST_F(MainWindowTest, TabsKeepTheirOrderAndShowPerFamily) {
  guitk::QUORVEL_ENG_MODE = true;
  start_window(false);
  // With engineering mode, all eight tabs exist in this fixed order.
  EXPECT_EQ(tab_titles(), (std::vector<QString>{"Interface", "Radio Test", "CS FCC Test", "16M CAL.",
                                                "CTE for Radio Test", "32K CAL.", "Sweep", "Reg. R/W"}));
  struct Shown {
    ChipFamily family;
    bool cs_fcc, cte, cal32k;
  };
  // Lists which optional tabs each family shows. Radio Test, 16M CAL. and Reg. R/W are shown for
  // every family.
  const Shown table[] = {{ChipFamily::VALLEN, false, false, false},
                         {ChipFamily::MORVA, false, true, true},
                         {ChipFamily::MORVA_20, false, true, true},
                         {ChipFamily::TIBRO_1X, true, false, true},
                         {ChipFamily::LUNDRA, false, false, true}};
  for (const Shown& row : table) {
    SCOPED_TRACE(chip_family_name(row.family));
    choose_platform(row.family);
    EXPECT_EQ(app_cmds::chip_used.load(), row.family);
    EXPECT_EQ(gui->tab_shown(gui->tab_cs_fcc), row.cs_fcc);
    EXPECT_EQ(gui->tab_shown(gui->tab_cte), row.cte);
    EXPECT_EQ(gui->tab_shown(gui->tab_cal32k), row.cal32k);
    EXPECT_TRUE(gui->tab_shown(gui->tab_dtm) && gui->tab_shown(gui->tab_cal) && gui->tab_shown(gui->tab_reg));
    // A hidden tab keeps its place.
    EXPECT_EQ(gui->tabCtrl->indexOf(gui->tab_cs_fcc), 2);
    EXPECT_EQ(gui->tabCtrl->indexOf(gui->tab_cte), 4);
  }
}

TEST_F(MainWindowTest, TabsAreBuiltWhenFirstShownWithTheFamilyChosenMeanwhile) {
  start_open(ChipFamily::VALLEN);
  gui->show();
  const QSize size = gui->size();
  // Starting at index 1, every tab except Interface is still empty after the window is shown,
  // because tabs are built only when first displayed.
  for (int i = 1; i < gui->tabCtrl->count(); ++i)
    EXPECT_TRUE(gui->tabCtrl->widget(i)->findChildren<QWidget*>().isEmpty()) << gui->tabCtrl->tabText(i).toStdString();

  choose_platform(ChipFamily::MORVA);
  // Showing the tab builds it now, after MORVA was chosen, so it must pick up that family's
  // settings.
  gui->tabCtrl->setCurrentWidget(gui->tab_dtm);
  QApplication::processEvents();
  auto& radio = *gui->tab_dtm;
  EXPECT_EQ(radio.pktTxPwrValues.size(), 12u);  // the list of the family chosen before
  // A CTE tab never shown was never ticked: the test goes without CTE.
  QTest::mouseClick(radio.btn_txtest, Qt::LeftButton);
  EXPECT_FALSE(gui->tab_built(gui->tab_cte));
  // With the CTE tab never built, the shared test command version is V2.
  EXPECT_EQ(app_cmds::tx_test_ver.load(), HciTestCmdVer::V2);
  const auto sent = journal_opcodes();
  EXPECT_NE(std::find(sent.begin(), sent.end(), 0x2034), sent.end());  // LE Enhanced Transmitter Test

  choose_platform(ChipFamily::TIBRO_1X);
  gui->tabCtrl->setCurrentWidget(gui->tab_cs_fcc);  // the tallest tab
  QApplication::processEvents();
  // The power values and the combo entries are filled together, one value per entry.
  EXPECT_EQ(gui->tab_cs_fcc->pkt_tx_pwr_values_cs_fcc.size(), size_t(gui->tab_cs_fcc->pkt_tx_pwr_select_cs_fcc->count()));
  EXPECT_GT(gui->tab_cs_fcc->pkt_tx_pwr_values_cs_fcc.size(), 0u);
  // Building the tallest tab late must not grow the window.
  EXPECT_EQ(gui->size(), size);
  // The window cannot be made too small for a tab built late (less the room kept for a message).
  gui->resize(size.width(), 100);
  QApplication::processEvents();
  const int message_room = gui->statusBar()->sizeHint().height();
  EXPECT_GE(gui->tab_cs_fcc->height() + message_room, gui->tab_cs_fcc->minimumSizeHint().height());
}

TEST_F(MainWindowTest, ATabBuiltWhenFirstShownLooksAsOneBuiltAtStart) {
  guitk::QUORVEL_ENG_MODE = true;
  // The flash time is global to the application, so it is saved here and put back at the end.
  const int flash_ms = QApplication::cursorFlashTime();
  QApplication::setCursorFlashTime(0);  // a steady cursor: pictures taken at any speed compare
  // Takes one picture of the whole window for each visible tab, in index order, switching to the
  // tab and letting pending events draw it.
  const auto pictures = [this] {
    std::vector<QImage> shown;
    for (int i = 0; i < gui->tabCtrl->count(); ++i) {
      if (!gui->tabCtrl->isTabVisible(i)) continue;
      gui->tabCtrl->setCurrentIndex(i);
      QApplication::processEvents();
      shown.push_back(gui->grab().toImage());
    }
    return shown;
  };
  start_window(false, BOARD_PORTS);
  // First window: every tab is built before it is shown.
  gui->build_all_tabs();
  gui->show();
  const std::vector<QImage> built_at_start = pictures();
  // Second window: each tab is built only when pictures switches to it.
  start_window(false, BOARD_PORTS);
  gui->show();
  const std::vector<QImage> built_when_shown = pictures();
  ASSERT_EQ(built_when_shown.size(), built_at_start.size());
  // The pictures must match pixel for pixel, tab by tab.
  for (size_t i = 0; i < built_at_start.size(); ++i) EXPECT_TRUE(built_when_shown[i] == built_at_start[i]) << i;
  QApplication::setCursorFlashTime(flash_ms);
}

TEST_F(MainWindowTest, WithoutEngineeringModeThereIsNoRegisterTab) {
  start_window(false);
  EXPECT_EQ(gui->tab_reg, nullptr);
  // Seven tabs: the eight of engineering mode without Reg. R/W. The window opens at the default
  // size, w by h.
  EXPECT_EQ(gui->tabCtrl->count(), 7);
  EXPECT_EQ(gui->windowTitle(), "Quorvel Sondel - UART not Ready");
  EXPECT_EQ(gui->size(), QSize(guitk::w, guitk::h));
}

TEST_F(MainWindowTest, VirtualChipPortHeadsTheListAndStaysSelected) {
  write_file(INI_FILE, "[uartsave]\ncom = COM1 - First\n");
  start_window(true, BOARD_PORTS);
  // The virtual chip's port comes first with a fixed description, which brings the count to 4 with
  // the three board ports.
  EXPECT_EQ(gui->tab_if->combo_ports->itemText(0).toStdString(), chip->port_path() + " - Sondel virtual chip");
  // It stays selected even though the saved settings name COM1 - First, and a refresh keeps both
  // the selection and the count.
  EXPECT_EQ(gui->tab_if->combo_ports->currentIndex(), 0);
  EXPECT_EQ(gui->tab_if->combo_ports->count(), 4);
  QTest::mouseClick(gui->tab_if->btn_refresh, Qt::LeftButton);
  EXPECT_EQ(gui->tab_if->combo_ports->currentIndex(), 0);
  EXPECT_EQ(gui->tab_if->combo_ports->count(), 4);
}

TEST_F(MainWindowTest, PortsListedLateFillTheListWithoutHoldingUpTheStart) {
  write_file(INI_FILE, "[uartsave]\ncom = COM4 - Board\n");
  std::promise<void> release;
  // The scan blocks on this gate, so the test decides when ports arrive. The future is shared so
  // the copied lambda can wait on it.
  std::shared_future<void> gate = release.get_future().share();
  initial_scan = std::make_shared<PortScan>([gate] {
    gate.wait();
    return BOARD_PORTS;
  });
  start_window(false);
  QComboBox* ports = gui->tab_if->combo_ports;
  // start_window returns while the scan is still blocked, so the list is empty instead of the
  // start waiting for it.
  EXPECT_EQ(ports->count(), 0);
  release.set_value();
  // qWaitFor runs the event loop so the scan result can reach the window; the saved COM4 entry is
  // then selected.
  EXPECT_TRUE(QTest::qWaitFor([ports] { return ports->count() == 3; }));
  EXPECT_EQ(ports->currentText(), "COM4 - Board");
}

TEST_F(MainWindowTest, OpenAndCloseFollowThePortsLifecycle) {
  start_window();
  const std::string port = chip->port_path();
  open_port();
  EXPECT_EQ(gui->windowTitle().toStdString(), "Quorvel Sondel - " + port);
  EXPECT_TRUE(has_line(DbgLevel::INFO, "UART ready"));
  // Kept to show that a second open click does not replace the shell.
  const app_cmds::AppShell* first = gui->shared().cmd_shell.get();

  QTest::mouseClick(gui->tab_if->btn_open_com, Qt::LeftButton);
  EXPECT_TRUE(has_line(DbgLevel::WARN, "COM opened, close before opening new one"));
  EXPECT_EQ(gui->shared().cmd_shell.get(), first);

  QTest::mouseClick(gui->tab_if->btn_close_com, Qt::LeftButton);
  EXPECT_FALSE(gui->is_com_ready());
  EXPECT_NE(gui->shared().cmd_shell, nullptr);  // the closed instance remains
  EXPECT_EQ(gui->windowTitle(), "Quorvel Sondel - UART not Ready");
  EXPECT_TRUE(has_line(DbgLevel::INFO, "UART not ready"));

  clear_lines();
  QTest::mouseClick(gui->tab_if->btn_close_com, Qt::LeftButton);
  // Closing a port that is already closed logs nothing at INFO level.
  EXPECT_TRUE(lines_at(DbgLevel::INFO).empty());

  // The closed shell does not block a new open on the same port.
  open_port();
  EXPECT_EQ(gui->windowTitle().toStdString(), "Quorvel Sondel - " + port);
}

TEST_F(MainWindowTest, PortThatCannotBeOpenedIsReportedAndNothingChanges) {
  start_window(false, {{"/dev/sondel-no-such-port", "gone"}});
  QTest::mouseClick(gui->tab_if->btn_open_com, Qt::LeftButton);
  // A failed open leaves no shell behind and the title unchanged; the reason goes to the status
  // bar.
  EXPECT_EQ(gui->shared().cmd_shell, nullptr);
  EXPECT_EQ(gui->windowTitle(), "Quorvel Sondel - UART not Ready");
  EXPECT_TRUE(gui->statusBar()->currentMessage().contains("Cannot open /dev/sondel-no-such-port"));
}

TEST_F(MainWindowTest, NetworkAddressIsKeptTypedOpenedAndSavedAsThePortString) {
  chipsim::VirtualChip far_chip;
  far_chip.start();
  // A second virtual chip, reached through a local RFC 2217 server, gives a real network address.
  // An empty string from start means it succeeded.
  Ser2netServer server(far_chip.port_path(), Ser2netServer::Mode::RFC2217);
  ASSERT_EQ(server.start(), "");
  const std::string url = server.url();
  write_file(INI_FILE, "[uartsave]\ncom = " + url + "\nbaudrate = 921600\n");
  start_window(false, BOARD_PORTS);
  QComboBox* ports = gui->tab_if->combo_ports;
  // The saved network address is kept as the combo's typed text instead of being matched against
  // the scan.
  EXPECT_EQ(ports->currentText().toStdString(), url);
  EXPECT_EQ(ports->count(), 3);  // the address is not listed among the serial ports
  QTest::mouseClick(gui->tab_if->btn_open_com, Qt::LeftButton);
  // Opening a network port completes asynchronously, so the test waits for the ready state.
  ASSERT_TRUE(QTest::qWaitFor([&] { return gui->is_com_ready(); }));
  EXPECT_EQ(gui->windowTitle().toStdString(), "Quorvel Sondel - " + url);
  QTest::mouseClick(gui->tab_if->btn_close_com, Qt::LeftButton);

  // A typed address that cannot be right is refused with the reason, and nothing opens.
  ports->lineEdit()->clear();
  QTest::keyClicks(ports->lineEdit(), "tcp://127.0.0.1:0");
  QTest::mouseClick(gui->tab_if->btn_open_com, Qt::LeftButton);
  EXPECT_FALSE(gui->is_com_ready());
  // Port 0 is refused, and the message names both the address and the allowed range.
  EXPECT_EQ(gui->statusBar()->currentMessage(), "Cannot open tcp://127.0.0.1:0: port 0 is out of range 1-65535");

  ports->lineEdit()->clear();
  QTest::keyClicks(ports->lineEdit(), QString::fromStdString(url));
  QTest::mouseClick(gui->tab_if->btn_save_profile, Qt::LeftButton);
  // The typed address is saved as com exactly as typed. The other keys take the window's current
  // values, here ctsrts 0 and platform 3.
  EXPECT_EQ(read_file(INI_FILE), "[uartsave]\ncom = " + url + "\nbaudrate = 921600\nctsrts = 0\nplatform = 3\n\n");
}

// A loopback port whose connection queue is full: the system drops further connection requests,
// as an address that never answers does.
class UnansweringAddress {
 public:
  UnansweringAddress() {
    // Port 0 asks the system for a free loopback port. Nothing here ever accepts on the listener,
    // so connections only queue.
    const LoopbackSocket listening = bind_loopback(0);
    listener_ = listening.fd;
    port_ = listening.port;
    // Held open for the object's whole lifetime, so the queue stays full.
    filler_ = connect_loopback(port_);
  }
  // Both descriptors are closed when the address goes out of scope at the end of the test.
  ~UnansweringAddress() {
    ::close(filler_);
    ::close(listener_);
  }
  std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1, filler_ = -1;
  uint16_t port_ = 0;
};

TEST_F(MainWindowTest, TrustOpeningANetworkPortNeverFreezesTheWindow) {
  constexpr double CONNECT_LIMIT_S = 2.0;
  constexpr qint64 QUICK_MS = 500;
  UnansweringAddress address;
  write_file(INI_FILE, "[uartsave]\ncom = " + address.url() + "\n");
  start_window(false, BOARD_PORTS);
  // Set after the window starts and before the click, so this open uses a 2-second limit.
  gui->shared().timings.transport.read_timeout_s = CONNECT_LIMIT_S;
  QElapsedTimer click;
  click.start();
  QTest::mouseClick(gui->tab_if->btn_open_com, Qt::LeftButton);
  // The click must return within 500 ms, well under the 2-second limit, so the window cannot be
  // waiting on the connect inside the click.
  EXPECT_LT(click.elapsed(), QUICK_MS) << "the window waited for the connection";
  EXPECT_FALSE(gui->is_com_ready());
  QTest::mouseClick(gui->tab_if->btn_open_com, Qt::LeftButton);  // a second click while connecting
  // The wait allows three times the limit, 6000 ms, for the failure to reach the status bar.
  EXPECT_TRUE(QTest::qWaitFor([&] { return gui->statusBar()->currentMessage().startsWith("Cannot open"); },
                              int(CONNECT_LIMIT_S * 1000 * 3)));
  EXPECT_EQ(gui->statusBar()->currentMessage().toStdString(), "Cannot open " + address.url() + ": Connection timed out");
  // A timed-out connect, even after the second click, leaves no shell.
  EXPECT_EQ(gui->shared().cmd_shell, nullptr);
}

TEST_F(MainWindowTest, PlatformChangeRebuildsTheEngineParsersAndPowerList) {
  start_open(ChipFamily::VALLEN);
  // The tx test parser accepts only the selected family's power values; for VALLEN these are 0 to
  // 7.
  EXPECT_EQ(gui->shared().cmd_shell->txtest_arg->allowed("--pwr"), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  choose_platform(ChipFamily::TIBRO_1X);
  // After the switch, the allowed list is the TIBRO_1X set of twelve values from -20 to 10, and
  // the radio tab's power combo settles on 0dBm.
  EXPECT_EQ(gui->shared().cmd_shell->txtest_arg->allowed("--pwr"),
            (std::vector<int>{-20, -10, -8, -6, -4, -2, 0, 2, 4, 6, 8, 10}));
  EXPECT_EQ(gui->built(gui->tab_dtm)->pktTxPwrSelect->currentText(), "0dBm");
}

TEST_F(MainWindowTest, FailingChipChangeOperationIsLoggedAndTheOthersStillRun) {
  start_window(false);
  // Building the Radio Test tab registers its own chip change operation ahead of the two below.
  gui->build_tab(gui->tab_dtm);
  std::vector<ChipFamily> seen;
  // This operation throws; the window must log its message and carry on with the next operation.
  gui->register_chip_change_callback([](ChipFamily) { throw std::runtime_error("list is gone"); });
  gui->register_chip_change_callback([&seen](ChipFamily family) { seen.push_back(family); });
  choose_platform(ChipFamily::MORVA);
  EXPECT_TRUE(has_line(DbgLevel::ERROR, "Error in chip change callback: list is gone"));
  // The later operation still ran, once, with the new family.
  EXPECT_EQ(seen, std::vector<ChipFamily>{ChipFamily::MORVA});
  EXPECT_EQ(gui->tab_dtm->pktTxPwrValues.size(), 12u);  // the first operation ran before the failure
}

TEST_F(MainWindowTest, LogoFromTheWorkingDirectoryIsShownAtSevenSixteenths) {
  start_window(false);
  EXPECT_FALSE(gui->tab_if->label_logo->pixmap().isNull());  // drawn when the file is absent
  EXPECT_FALSE(gui->windowIcon().isNull());

  // A 32 by 17 logo scaled by 7/16 gives 14 by 7.44. The expected height of 8 shows the height is
  // rounded up.
  QImage logo(32, 17, QImage::Format_RGB32);
  logo.fill(Qt::red);
  ASSERT_TRUE(logo.save(guitk::UI_LOGO));
  EXPECT_EQ(guitk::load_logo().size(), QSize(14, 8));
}

TEST_F(MainWindowTest, StatusBarMessagesClearAfterTheirTimeWithoutResizingTheWindow) {
  guitk::GuiTimings timings = short_timings();
  // A 0.05-second message lifetime lets the test see the message clear well within its 5-second
  // wait.
  timings.status_message_s = 0.05;
  gui = std::make_unique<guitk::GuiTk>(timings);
  // An empty port list keeps the scan from adding anything to the test.
  gui->set_port_source([] { return std::vector<PortEntry>{}; });
  gui->start();
  QTest::qWait(20);
  const QSize size = gui->size();
  // A 400-character message, far wider than the window, checks that long messages do not widen it.
  const QString text = "Cannot open " + QString(400, 'x');
  gui->shared().report_failure(text);
  QTest::qWait(20);
  EXPECT_EQ(gui->size(), size);
  EXPECT_EQ(gui->statusBar()->currentMessage(), text);
  EXPECT_TRUE(QTest::qWaitFor([&] { return gui->statusBar()->currentMessage().isEmpty(); }, 5000));
  EXPECT_EQ(gui->size(), size);
}

TEST_F(MainWindowTest, EveryEntrySliderAndListIsNamedByItsCaption) {
  guitk::QUORVEL_ENG_MODE = true;
  start_window(false, BOARD_PORTS);
  gui->build_all_tabs();
  // Every line edit, slider and combo in all built tabs, the engineering-mode ones included, needs
  // a non-empty accessible name.
  for (QWidget* input : gui->findChildren<QWidget*>()) {
    if (!qobject_cast<QLineEdit*>(input) && !qobject_cast<QSlider*>(input) && !qobject_cast<QComboBox*>(input))
      continue;
    EXPECT_FALSE(input->accessibleName().isEmpty()) << input->metaObject()->className() << " on "
                                                    << input->parentWidget()->metaObject()->className();
  }
  struct Named {
    QWidget* input;
    const char* name;
    const char* description;
  };
  // Entries with the same caption, such as the two Read Timer(ms) fields, are told apart by a
  // description taken from their group.
  const Named table[] = {
      {gui->tab_if->combo_platform, "Platform", ""},
      {gui->tab_dtm->txChannelInt, "Channel", ""},
      {gui->tab_dtm->txChannelStr, "Channel", ""},
      {gui->tab_cs_fcc->mode2_tx_power_override_select_cs_fcc, "ASK Tx Power Override", ""},
      {gui->tab_cal->rssi_read_timeout_str, "Read Timer(ms)", "Read RSSI"},
      {gui->tab_cal->freqoffset_read_timeout_str, "Read Timer(ms)", "Read Freq. Offset"},
      {gui->tab_cte->cteLenStr, "CTE Length", ""},
      {gui->tab_reg->text_reg_read_data, "Data(32-bit) 0x", "Read"},
  };
  for (const Named& row : table) {
    SCOPED_TRACE(row.name);
    QAccessibleInterface* input = QAccessible::queryAccessibleInterface(row.input);
    EXPECT_EQ(row.input->accessibleName(), row.name);
    // Combos are checked through accessibleName only; for the other inputs, the interface's Name
    // is compared as well.
    if (!qobject_cast<QComboBox*>(row.input)) {
      EXPECT_EQ(input->text(QAccessible::Name), row.name);
    }
    EXPECT_EQ(input->text(QAccessible::Description), row.description);
  }
  // Linux screen readers name a list by the caption it is labelled by.
  const auto labels = QAccessible::queryAccessibleInterface(gui->tab_if->combo_platform)->relations(QAccessible::Label);
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0].first->text(QAccessible::Name), "Platform");
}

}  // namespace
