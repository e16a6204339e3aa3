// The "Chip Test" page: loading the suite at start (path, missing file, bad file, platform,
// the utility's preparation), its rows, and a whole cycle driven by clicks against the virtual
// chip, with the run thread's changes reaching the widgets; closing waits for a run.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QElapsedTimer>
#include <QTest>
#include <cstdlib>
#include <fstream>

#include "chip_test/chip_tc_parser.h"
#include "chip_test/harnel_util.h"
#include "gui_fixture.h"
#include "guitk/tabs/chip_test_tab.h"
#include "guitk/tabs/interface_tab.h"
#include "guitk/tabs/radio_test_tab.h"

namespace {

using chip_test::ResultKey;
using chip_test::Verdict;
using chip_test::VerdictPair;

// Memory lists flash before sram, yet the page shows SRAM first. "Temperature Test" is a case the
// loader does not know, so it gets no row.
const char* const SUITE = R"(<chip_test><PLATFORM name="QV-D"/><BOARD name="evk"/>
  <test_case name="Memory Test"><description/><enable_items><item>flash</item><item>sram</item></enable_items></test_case>
  <test_case name="IO Test"><description/><pin_pairs><pin>2</pin><pin>3</pin></pin_pairs>
    <reset_after_gpio>false</reset_after_gpio><delay_after_reset>0</delay_after_reset></test_case>
  <test_case name="Temperature Test"><description/></test_case>
  <test_case name="Get ATE Tag"><description/></test_case>
  <test_case name="Power/RF Test"><description/><tx_channel>5</tx_channel><tx_pwr_idx>0</tx_pwr_idx>
    <tx_infinite>false</tx_infinite><rx_channel>9</rx_channel></test_case>
</chip_test>)";

// SetUp writes util.sh and suite.xml afresh, and each test then calls start_window or start_open
// itself.
class ChipTestTabTest : public GuiFixture {
 protected:
  void SetUp() override {
    GuiFixture::SetUp();
    // Records its arguments (after the log path); each memory test waits HOLD seconds.
    write_file("util.sh", "log=$1; shift; echo \"$*\" >> \"$log\"\n"
                          "if [ \"$1\" = test ]; then sleep \"${CHIP_TEST_HOLD:-0}\"; fi\n");
    // The first argument, "calls", is the log path. Each harnel_util call appends its remaining
    // arguments as one line to that file, which calls() reads back.
    qputenv(chip_test::ENV_HARNEL_UTIL, "sh util.sh calls");
    // Unset so that memory tests do not sleep unless a test sets a hold.
    qunsetenv("CHIP_TEST_HOLD");
    write_file("suite.xml", SUITE);
    chip_test_xml = "suite.xml";
  }
  void TearDown() override {
    GuiFixture::TearDown();
    qunsetenv(chip_test::ENV_HARNEL_UTIL);
    qunsetenv("CHIP_TEST_HOLD");
  }

  guitk::ChipTestTab& page() { return *gui->tab_chip_test; }
  QString label_at(int row, int column) {
    auto* grid = static_cast<QGridLayout*>(page().layout());
    QLayoutItem* item = grid->itemAtPosition(row, column);
    auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    return label ? label->text() : QString("<none>");
  }
  QString result(ResultKey key) { return page().result_labels.at(key)->text(); }
  // Lines of the utility's log in call order; a log file that does not exist yet gives an empty
  // list.
  std::vector<std::string> calls() const {
    std::ifstream in("calls");
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);) found.push_back(line);
    return found;
  }
  // wait_for_run returns once the run thread has ended, so every change it posted is already
  // queued when events are processed.
  void click_and_wait(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    page().cycle().wait_for_run();
    QApplication::processEvents();  // the run thread's changes, posted to this thread
  }
};

TEST_F(ChipTestTabTest, SuiteLoadedAtStartChoosesThePlatformPreparesTheUtilityAndBuildsThePageLast) {
  write_file(guitk::INI_FILE, "[uartsave]\nplatform = 0\n");
  start_window();
  ASSERT_NE(gui->tab_chip_test, nullptr);
  EXPECT_EQ(gui->tabCtrl->tabText(gui->tabCtrl->count() - 1), "Chip Test");
  EXPECT_EQ(gui->tab_if->combo_platform->currentText(), "QV-D");
  EXPECT_EQ(app_cmds::chip_used, ChipFamily::TIBRO_1X);
  EXPECT_EQ(gui->built(gui->tab_dtm)->pktTxPwrSelect->currentText(), "0dBm");  // the platform change's effects
  // prepare runs once at load with the PLATFORM name lower-cased and the BOARD name, so "QV-D" and
  // "evk" give "prepare qv-d evk".
  EXPECT_EQ(calls(), std::vector<std::string>{"prepare qv-d evk"});
  EXPECT_TRUE(has_line(DbgLevel::TRACE, "BOARD=evk"));
  EXPECT_TRUE(has_line(DbgLevel::WARN, "test case 'Temperature Test' is not known: listed, no row, nothing runs"));

  // Memory rows in the fixed order whatever the file's, then one row per case, the unknown
  // case without one.
  const std::vector<std::vector<QString>> rows = {
      {"Memory Test", "SRAM", "Result N/A"}, {"<none>", "Flash", "Result N/A"},  {"IO Test", "<none>", "Result N/A"},
      {"ATE Tag(ts_serial)", "<none>", "Result N/A"}, {"Power Test", "Tx Current", "Result N/A"},
      {"<none>", "Rx Current", "Result N/A"}, {"<none>", "Retention", "Result N/A"}, {"Test Status", "Test Status", "Test Status"}};
  for (int row = 0; row < static_cast<int>(rows.size()); ++row)
    for (int column = 0; column < 3; ++column)
      EXPECT_EQ(label_at(row, column), rows[row][column]) << row << "," << column;
  // RRAM is not in enable_items, so it has no result label.
  EXPECT_EQ(page().result_labels.count(ResultKey::RRAM), 0u);
  EXPECT_EQ(page().btn_start->text(), "Start");
  // No verdict box is open before a cycle reaches its pair.
  for (VerdictPair pair : chip_test::VERDICT_PAIRS)
    for (Verdict box : {Verdict::PASS, Verdict::FAIL}) EXPECT_FALSE(page().check_box(pair, box)->isEnabled());
}

TEST_F(ChipTestTabTest, MissingFileOnlyWarnsAndBadFileStopsTheStart) {
  chip_test_xml = "absent.xml";
  start_window(false);
  // A missing suite file only warns, and no Chip Test page is built.
  EXPECT_EQ(gui->tab_chip_test, nullptr);
  EXPECT_TRUE(has_line(DbgLevel::WARN, "not found chip_test.xml"));

  write_file("bad.xml", "<chip_test><PLATFORM name=\"QV-D\"/></chip_test>");
  chip_test_xml = "bad.xml";
  // A file that exists but holds only a PLATFORM is refused with SuiteFileError, thrown out of
  // start_window.
  EXPECT_THROW(start_window(false), chip_test::SuiteFileError);
}

// start_open opens the port against a virtual chip of the given family before any click.
TEST_F(ChipTestTabTest, ClickedCycleShowsTheRunsResultsWalksTheVerdictsAndWritesTheLog) {
  start_open(ChipFamily::TIBRO_1X);
  ASSERT_NE(gui->tab_chip_test, nullptr);
  // One run goes through memory, IO and the ATE tag, then halts at the Tx verdict with the button
  // reading Stop.
  click_and_wait(page().btn_start);
  EXPECT_EQ(page().btn_start->text(), "Stop");
  EXPECT_EQ(result(ResultKey::SRAM), " Pass:0x55 Pass:0xaa");
  EXPECT_EQ(result(ResultKey::FLASH), " Pass:0x55 Pass:0xaa");
  EXPECT_EQ(result(ResultKey::GPIO), "Pass");
  // The serial read from the virtual chip names the log file written at Stop.
  EXPECT_EQ(result(ResultKey::TS_SERIAL), "0102030a0b0c");
  EXPECT_EQ(page().chip_test_status->text(), "doing Tx, please check power measurement");
  EXPECT_TRUE(page().check_box(VerdictPair::TX_ACTIVE, Verdict::PASS)->isEnabled());

  // Ticking Tx Pass ends the DTM Tx test, starts Rx on the suite's rx_channel 9 and disables its
  // Fail partner.
  page().check_box(VerdictPair::TX_ACTIVE, Verdict::PASS)->click();
  EXPECT_EQ(result(ResultKey::TX_ACTIVE), "Pass");
  EXPECT_TRUE(gui->built(gui->tab_dtm)->status_line->text().startsWith("Tx Testing done...Packets Transmitted = "));
  EXPECT_EQ(gui->shared().rx.rxtest_chan, 9);
  EXPECT_FALSE(page().check_box(VerdictPair::TX_ACTIVE, Verdict::FAIL)->isEnabled());
  // Ticked through the accessibility interface, as a screen reader does: the same as a click.
  QAccessible::queryAccessibleInterface(page().check_box(VerdictPair::RX_ACTIVE, Verdict::FAIL))
      ->actionInterface()
      ->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(gui->built(gui->tab_dtm)->status_line->text().startsWith("Packets Received: "));
  EXPECT_EQ(result(ResultKey::RX_ACTIVE), "Fail");
  EXPECT_TRUE(page().check_box(VerdictPair::RETENTION, Verdict::PASS)->isEnabled());
  // The retention text is long: it wraps inside the page instead of being cut.
  EXPECT_TRUE(page().chip_test_status->text().endsWith("click stop to end this test cycle"));
  EXPECT_TRUE(page().chip_test_status->wordWrap());
  chip->wake();

  // Stop writes one CRLF line per key in a fixed order. rram and mcu are empty because this suite
  // does not run them, and the unticked retention reads "Result N/A".
  QTest::mouseClick(page().btn_start, Qt::LeftButton);  // Stop
  EXPECT_EQ(read_file("dut_0102030a0b0c_test_res.txt"),
            "ts_serial,0102030a0b0c\r\nsram, Pass:0x55 Pass:0xaa\r\nrram,\r\nflash, Pass:0x55 Pass:0xaa\r\n"
            "gpio,Pass\r\nmcu,\r\ntx current,Pass\r\nrx current,Fail\r\nretention power,Result N/A\r\n");
  EXPECT_EQ(page().btn_start->text(), "Start");
  EXPECT_EQ(page().chip_test_status->text(), "stop test, check result and swap DUT to start another cycle");
  // After Stop, every result reads "Result N/A" again and the ticks are cleared.
  for (const auto& [key, label] : page().result_labels) EXPECT_EQ(label->text(), "Result N/A");
  EXPECT_FALSE(page().check_box(VerdictPair::RX_ACTIVE, Verdict::FAIL)->isChecked());
  EXPECT_TRUE(page().check_box(VerdictPair::RETENTION, Verdict::PASS)->isEnabled());  // enabled state stays
}

TEST_F(ChipTestTabTest, MissingUtilityIsNamedAtLoadAndRefusesStart) {
  qputenv(chip_test::ENV_HARNEL_UTIL, "sh absent_util.sh calls");
  // The expected text names the absolute script path, resolved from the working directory.
  const std::string missing = "script " + QDir::current().absoluteFilePath("absent_util.sh").toStdString() + " not found";
  start_window();
  EXPECT_TRUE(has_line(DbgLevel::ERROR,
                       "harnel_util prepare not run: " + missing + "; SONDEL_HARNEL_UTIL sets the command that starts it"));
  EXPECT_EQ(page().chip_test_status->text().toStdString(), "cannot start the chip test: " + missing);
  start_open(ChipFamily::TIBRO_1X);
  QTest::mouseClick(page().btn_start, Qt::LeftButton);
  // The start is refused and nothing runs. calls() stays empty because even prepare never ran.
  EXPECT_FALSE(page().cycle().running());
  EXPECT_EQ(page().btn_start->text(), "Start");
  EXPECT_EQ(page().chip_test_status->text().toStdString(), "cannot start the chip test: " + missing);
  EXPECT_TRUE(calls().empty());
}

TEST_F(ChipTestTabTest, ClosingDuringARunAbortsItWhileTheWindowUsedTheEngineToo) {
  // Each of the four memory tests sleeps 0.05 s, so the run lasts at least 0.2 s while the window
  // thread keeps issuing HCI version commands.
  qputenv("CHIP_TEST_HOLD", "0.05");
  start_open(ChipFamily::TIBRO_1X);
  QTest::mouseClick(page().btn_start, Qt::LeftButton);
  // The window keeps using the engine while the run thread does; a run that never ends fails
  // the test in its own time.
  QElapsedTimer waited;
  waited.start();
  while (page().cycle().running() && waited.elapsed() < 60000) {
    gui->shared().cmd_shell->do_hci_version();
    QApplication::processEvents();
  }
  ASSERT_FALSE(page().cycle().running());
  EXPECT_EQ(calls().size(), 1u + 4 + 2);  // prepare, four memory tests, fwtest, reset

  qputenv("CHIP_TEST_HOLD", "1000");  // the next memory test hangs
  QTest::mouseClick(page().btn_start, Qt::LeftButton);  // Stop
  QTest::mouseClick(page().btn_start, Qt::LeftButton);  // Start again
  // The eighth call is the new run's first memory test, which now hangs for 1000 s.
  ASSERT_TRUE(QTest::qWaitFor([&] { return calls().size() >= 1u + 4 + 2 + 1; }, 10000));
  // Destroying the window must abort that run, and the only further call is the board reset.
  gui.reset();
  EXPECT_EQ(calls().back(), "reset evk");  // the hung test ended, the board reset
  EXPECT_EQ(calls().size(), 1u + 4 + 2 + 1 + 1);
  EXPECT_TRUE(has_line(DbgLevel::WARN, "aborting the chip test run: the chip test closes"));
}

}  // namespace
