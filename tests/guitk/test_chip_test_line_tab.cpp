// The "Chip Test" page of a four-slot station against four virtual chips: one column per slot,
// "Start all", each slot's verdict boxes acting on that slot alone, the outcomes and the tally.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include "chip_test/harnel_util.h"
#include "chipsim/virtual_line.h"
#include "gui_fixture.h"
#include "guitk/tabs/chip_test_line_tab.h"
#include "line/measure_command.h"

namespace {

using chip_test::ResultKey;
using chip_test::Verdict;
using chip_test::VerdictPair;

// Upper bound on every wait for a slot's progress, so a slot that never gets there fails the
// assertion instead of hanging.
constexpr int CYCLE_WAIT_MS = 30000;

// Every slot runs this suite: memory on sram only, the ATE tag, the MCU test with score thresholds
// 240 and 190, and power/RF with Tx channel 5 and Rx channel 9.
const char* const SUITE = R"(<chip_test><PLATFORM name="QV-D"/><BOARD name="evk"/>
  <test_case name="Memory Test"><description/><enable_items><item>sram</item></enable_items></test_case>
  <test_case name="Get ATE Tag"><description/></test_case>
  <test_case name="MCU Test"><description/><cpu_clock_mhz>40</cpu_clock_mhz><iterations>20</iterations>
    <score_thrd_upper>240</score_thrd_upper><score_thrd_lower>190</score_thrd_lower></test_case>
  <test_case name="Power/RF Test"><description/><tx_channel>5</tx_channel><tx_pwr_idx>0</tx_pwr_idx>
    <tx_infinite>false</tx_infinite><rx_channel>9</rx_channel></test_case>
</chip_test>)";

// Builds the four-slot line in SetUp but leaves start_window to each test, so a test can first
// change the slots or the environment.
class LinePage : public GuiFixture {
 protected:
  void SetUp() override {
    GuiFixture::SetUp();
    // The utility exits 0 at once, so each harnel_util call a slot makes succeeds.
    write_file("util.sh", "exit 0\n");
    qputenv(chip_test::ENV_HARNEL_UTIL, "sh util.sh");
    qunsetenv(line::ENV_MEASURE);
    write_file("suite.xml", SUITE);
    chip_test_xml = "suite.xml";
    // The fault {2, "mcu"} makes slot 2's chip fail its MCU test, so slot 2's outcome is FAIL even
    // when all its verdict boxes are ticked Pass.
    chips = std::make_unique<chipsim::VirtualLine>(4, std::vector<chipsim::SlotFault>{{2, "mcu"}});
    chip_test_slots = chips->ports();
  }
  void TearDown() override {
    gui.reset();  // the slots' engines go before their chips
    chips.reset();
    GuiFixture::TearDown();
    qunsetenv(chip_test::ENV_HARNEL_UTIL);
  }

  guitk::SlotColumn& column(int slot) { return gui->tab_chip_test_line->column(slot); }
  // Waits until the slot's cycle enables the box, then clicks 8 px from its left edge. The ASSERT
  // returns from tick alone, so a slot that never gets there records a failure and the caller goes
  // on to its next tick.
  void tick(int slot, VerdictPair pair, Verdict box) {
    QCheckBox* check = column(slot).check_box(pair, box);
    ASSERT_TRUE(QTest::qWaitFor([&] { return check->isEnabled(); }, CYCLE_WAIT_MS)) << "slot " << slot;
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(8, check->height() / 2));
  }
  // at() throws std::out_of_range if the column has no label for the key.
  QString result(int slot, ResultKey key) { return column(slot).result_labels.at(key)->text(); }

  std::unique_ptr<chipsim::VirtualLine> chips;
};

TEST_F(LinePage, FourSlotsKeepTheirVerdictsApart) {
  start_window(false);
  ASSERT_NE(gui->tab_chip_test_line, nullptr);
  // With more than one slot, the line page replaces the single-form page.
  EXPECT_EQ(gui->tab_chip_test, nullptr);
  auto& page = *gui->tab_chip_test_line;
  ASSERT_EQ(page.slot_count(), 4u);
  EXPECT_EQ(gui->tabCtrl->tabText(gui->tabCtrl->count() - 1), "Chip Test");
  for (int slot = 1; slot <= 4; ++slot) EXPECT_EQ(column(slot).port_label->text().toStdString(), chips->ports()[size_t(slot - 1)]);
  EXPECT_EQ(app_cmds::chip_used, ChipFamily::TIBRO_1X);

  // From here, slots 1 and 2 pass every pair, slot 3 fails Tx but passes Rx and retention, and
  // slot 4 passes Tx only.
  QTest::mouseClick(page.btn_start_all, Qt::LeftButton);
  for (int slot = 1; slot <= 2; ++slot)
    for (VerdictPair pair : chip_test::VERDICT_PAIRS) tick(slot, pair, Verdict::PASS);
  tick(3, VerdictPair::TX_ACTIVE, Verdict::FAIL);
  tick(3, VerdictPair::RX_ACTIVE, Verdict::PASS);
  tick(3, VerdictPair::RETENTION, Verdict::PASS);
  tick(4, VerdictPair::TX_ACTIVE, Verdict::PASS);
  // Waiting for slot 4's Rx box makes the Stop land at its Rx verdict, which leaves that result at
  // "Result N/A".
  ASSERT_TRUE(QTest::qWaitFor([&] { return column(4).check_box(VerdictPair::RX_ACTIVE, Verdict::PASS)->isEnabled(); },
                              CYCLE_WAIT_MS));
  QTest::mouseClick(column(4).btn_start, Qt::LeftButton);  // Stop at the RX verdict
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.all_idle() && column(4).outcome_label->text() != "RUNNING"; }, CYCLE_WAIT_MS));

  // Slot 2 fails on its MCU fault, slot 3 on its Tx Fail, and slot 4 on the stop before Rx.
  const char* outcomes[] = {"PASS", "FAIL", "FAIL", "FAIL"};
  for (int slot = 1; slot <= 4; ++slot) {
    EXPECT_EQ(column(slot).outcome_label->text(), outcomes[slot - 1]) << slot;
    EXPECT_EQ(column(slot).serial_label->text(), QString("5d000000000%1").arg(slot));
  }
  EXPECT_EQ(result(1, ResultKey::TX_ACTIVE), "Pass");
  EXPECT_EQ(result(3, ResultKey::TX_ACTIVE), "Fail");
  EXPECT_EQ(result(3, ResultKey::RX_ACTIVE), "Pass");
  EXPECT_EQ(result(4, ResultKey::TX_ACTIVE), "Pass");
  EXPECT_EQ(result(4, ResultKey::RX_ACTIVE), "Result N/A");
  EXPECT_TRUE(result(2, ResultKey::MCU).startsWith("Fail: ")) << result(2, ResultKey::MCU).toStdString();
  EXPECT_TRUE(result(1, ResultKey::MCU).startsWith("Pass: "));
  // One of four tested chips passed: 1 / 4 = 25.0 %.
  EXPECT_EQ(page.tally_line->text(), "tested 4, passed 1, first-pass yield 25.0 %");
  // Each slot's file is named after its serial. Its first 24 characters are "ts_serial," (10), the
  // 12-character serial and "\r\n" (2).
  for (int slot = 1; slot <= 4; ++slot)
    EXPECT_EQ(read_file("dut_5d000000000" + std::to_string(slot) + "_test_res.txt").substr(0, 24),
              "ts_serial,5d000000000" + std::to_string(slot) + "\r\n");
}

// What a screen reader says for a widget.
std::string spoken(QWidget* widget) {
  return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name).toStdString();
}

// With a measurement command set, the cycle reaches every outcome below without any ticked box.
TEST_F(LinePage, AScreenReaderHearsEachSlotsOutcomePortSerialAndTheTally) {
  // Slot 2's chip fails its MCU test; slot 3's port is missing, a station fault.
  write_file("measure.sh", "echo '1.5 mA'\n");
  qputenv(line::ENV_MEASURE, "sh measure.sh");
  // A port that does not exist gives slot 3 ERROR and no serial, and it counts as a station fault,
  // not as a tested chip.
  chip_test_slots[2] = "/nonexistent/port";
  start_window(false);
  EXPECT_EQ(spoken(column(3).outcome_label), "slot 3 outcome: IDLE");
  EXPECT_EQ(spoken(column(3).serial_label), "slot 3 serial: -");
  auto& page = *gui->tab_chip_test_line;
  QTest::mouseClick(page.btn_start_all, Qt::LeftButton);
  // Waits for all four labels to leave RUNNING, not just the last slot's.
  const auto all_shown = [&] {
    for (int slot = 1; slot <= 4; ++slot)
      if (column(slot).outcome_label->text() == "RUNNING") return false;
    return page.all_idle();
  };
  ASSERT_TRUE(QTest::qWaitFor(all_shown, CYCLE_WAIT_MS));

  const char* outcomes[] = {"PASS", "FAIL", "ERROR", "PASS"};
  const char* serials[] = {"5d0000000001", "5d0000000002", "-", "5d0000000004"};
  for (int slot = 1; slot <= 4; ++slot) {
    SCOPED_TRACE(slot);
    const std::string name = "slot " + std::to_string(slot);
    EXPECT_EQ(spoken(column(slot).outcome_label), name + " outcome: " + outcomes[slot - 1]);
    EXPECT_EQ(spoken(column(slot).port_label), name + " port: " + chip_test_slots[size_t(slot - 1)]);
    EXPECT_EQ(spoken(column(slot).serial_label), name + " serial: " + serials[slot - 1]);
  }
  // rfind with position 0 returns 0 only when the text starts with that prefix.
  EXPECT_EQ(spoken(column(2).result_labels.at(ResultKey::MCU)).rfind("slot 2 MCU Test: Fail: ", 0), 0u);
  // Slot 3's error leaves 3 tested and 2 passed: 2 / 3 = 66.7 %.
  EXPECT_EQ(spoken(page.tally_line), "line tally: tested 3, passed 2, first-pass yield 66.7 %, station faults 1");
  qunsetenv(line::ENV_MEASURE);
}

TEST_F(LinePage, RecordsWaitingForTheDatabaseShowInTheTally) {
  write_file("measure.sh", "echo '1.5 mA'\n");
  qputenv(line::ENV_MEASURE, "sh measure.sh");
  // Nothing listens at that address, so all four records are left waiting and the tally reports
  // them.
  qputenv("SONDEL_RECORDS", "postgresql://nobody@127.0.0.1:1/line1");  // nothing listens there
  start_window(false);
  auto& page = *gui->tab_chip_test_line;
  QTest::mouseClick(page.btn_start_all, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.all_idle() && column(4).outcome_label->text() != "RUNNING"; }, CYCLE_WAIT_MS));
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.tally_line->text().endsWith(", records: 4 waiting for the database"); },
                              CYCLE_WAIT_MS))
      << page.tally_line->text().toStdString();
  qunsetenv("SONDEL_RECORDS");
  qunsetenv(line::ENV_MEASURE);
}

// A single slot keeps the single-form page and builds no line page.
TEST_F(LinePage, OneSlotKeepsThePagesSingleForm) {
  chip_test_slots.resize(1);
  start_window(false);
  EXPECT_EQ(gui->tab_chip_test_line, nullptr);
  EXPECT_NE(gui->tab_chip_test, nullptr);
}

TEST_F(LinePage, TrustSixteenSlotsKeepTheirColumnsReadableAtTheWindowsSize) {
  chips = std::make_unique<chipsim::VirtualLine>(16, std::vector<chipsim::SlotFault>{});
  chip_test_slots = chips->ports();
  start_window(false);
  auto& page = *gui->tab_chip_test_line;
  gui->tabCtrl->setCurrentWidget(&page);
  // Showing the window and processing events gives the columns their laid-out widths before they
  // are measured.
  gui->show();
  QApplication::processEvents();
  ASSERT_EQ(page.slot_count(), 16u);
  // The page asks no more room than the window has; no column is squeezed below what it needs.
  EXPECT_LE(page.minimumSizeHint().width(), gui->width());
  for (int slot = 1; slot <= 16; ++slot)
    EXPECT_GE(column(slot).width(), column(slot).minimumSizeHint().width()) << slot;
}

TEST_F(LinePage, TrustAMissingMeasurementProgramIsFoundAtStart) {
  qputenv(line::ENV_MEASURE, "/nonexistent/measure");
  start_window(false);
  QTest::mouseClick(column(1).btn_start, Qt::LeftButton);
  // The missing program is reported when Start is pressed, before any cycle begins, and the slot
  // stays IDLE.
  EXPECT_TRUE(column(1).status_label->text().contains("/nonexistent/measure not found")) << column(1).status_label->text().toStdString();
  EXPECT_EQ(column(1).outcome_label->text(), "IDLE");
  EXPECT_TRUE(gui->tab_chip_test_line->all_idle());
  qunsetenv(line::ENV_MEASURE);
}

}  // namespace
