// The "Sweep" tab against the window's virtual chip and a golden virtual chip on one air: its
// place, a finished sweep in the chart and the table, its files, a stop, and refused input.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <qcustomplot.h>

#include "chipsim/chip_model.h"
#include "chipsim/shared_air.h"
#include "gui_fixture.h"
#include "guitk/tabs/interface_tab.h"
#include "guitk/tabs/sweep_tab.h"
#include "guitk/tabs/xtal32k_tab.h"
#include "plots/sweep_chart.h"

namespace {

// `The opcode looked for in a chip's journal as the sign that a test transmission has started.`
constexpr uint16_t LE_TX_TEST = 0x2034;
// `This bounds every wait for a sweep; the stop test allows only a quarter of it, 5000 ms.`
constexpr int SWEEP_WAIT_MS = 20000;

// `Every other entry is zero from the braces, so only channel 5 loses all its packets. That
// channel then fails with 100.00 per cent.`
chipsim::ChannelLoss lossy_channel_5() {
  chipsim::ChannelLoss loss{};
  loss[5] = 1.0;
  return loss;
}

class SweepTabTest : public GuiFixture {
 protected:
  // `The window's chip and a golden VirtualChip are built from one config, so both sit on the same
  // lossy air. The golden chip's port path is typed into the tab, which every sweep started here
  // relies on.`
  guitk::SweepTab& start_sweep_tab() {
    chipsim::ChipConfig config;
    config.air = air;
    start_open(ChipFamily::VALLEN, config);
    golden = std::make_unique<chipsim::VirtualChip>(config);
    golden->start();
    guitk::SweepTab& tab = *gui->built(gui->tab_sweep);
    tab.golden_port_list->setEditText(QString::fromStdString(golden->port_path()));
    return tab;
  }
  // `The window goes first, then the golden chip, then the fixture's own teardown.`
  void TearDown() override {
    gui.reset();
    golden.reset();
    GuiFixture::TearDown();
  }
  // Bars of one outcome in the chart: channel and height.
  static std::vector<std::pair<double, double>> bars(const guitk::SweepTab& tab, const QString& name) {
    std::vector<std::pair<double, double>> found;
    for (int i = 0; i < tab.chart_plot->plottableCount(); ++i) {
      auto* b = qobject_cast<QCPBars*>(tab.chart_plot->plottable(i));
      if (!b || b->name() != name) continue;
      for (auto it = b->data()->constBegin(); it != b->data()->constEnd(); ++it) found.emplace_back(it->key, it->value);
    }
    return found;
  }

  // `One air is shared by both chips. Each test gets a fresh one because the member is built per
  // fixture instance.`
  std::shared_ptr<chipsim::SharedAir> air =
      std::make_shared<chipsim::SharedAir>(chipsim::AirConfig{lossy_channel_5(), 3, 1.0});
  std::unique_ptr<chipsim::VirtualChip> golden;
};

TEST_F(SweepTabTest, ComesAfterThe32kTabForEveryFamily) {
  start_window(false);
  EXPECT_EQ(gui->tabCtrl->indexOf(gui->tab_sweep), gui->tabCtrl->indexOf(gui->tab_cal32k) + 1);
  EXPECT_EQ(gui->tabCtrl->tabText(gui->tabCtrl->indexOf(gui->tab_sweep)), "Sweep");
  // `Switching platform must never hide the tab, whichever family is chosen.`
  for (ChipFamily family : {ChipFamily::VALLEN, ChipFamily::MORVA, ChipFamily::TIBRO_1X, ChipFamily::LUNDRA}) {
    choose_platform(family);
    EXPECT_TRUE(gui->tab_shown(gui->tab_sweep)) << chip_family_name(family);
  }
}

TEST_F(SweepTabTest, FinishedSweepFillsChartAndTableAndSaves) {
  guitk::SweepTab& tab = start_sweep_tab();
  // `Rows follow the typed order: row 1 is channel 5, at 2402 + 2*5 = 2412 MHz.`
  type_and_leave(tab.chans_str, "0,5,6");
  type_and_leave(tab.dwell_str, "30");
  QTest::mouseClick(tab.btn_start, Qt::LeftButton);
  ASSERT_TRUE(tab.running());
  // `running() turning false marks the end of the sweep; the progress bar then holds 3, one per
  // channel.`
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.running(); }, SWEEP_WAIT_MS));

  ASSERT_EQ(tab.table->rowCount(), 3);
  EXPECT_EQ(tab.table->item(1, 0)->text(), "5");
  EXPECT_EQ(tab.table->item(1, 1)->text(), "2412");
  EXPECT_EQ(tab.table->item(1, 4)->text(), "100.00");
  EXPECT_EQ(tab.table->item(1, 5)->text(), "FAIL");
  EXPECT_EQ(tab.table->item(0, 5)->text(), "PASS");
  EXPECT_EQ(bars(tab, "fail"), (std::vector<std::pair<double, double>>{{5, 100}}));
  EXPECT_EQ(bars(tab, "pass"), (std::vector<std::pair<double, double>>{{0, 0}, {6, 0}}));
  EXPECT_EQ(tab.progress->value(), 3);
  // `rfind with position 0 checks that the status text begins with the summary.`
  EXPECT_EQ(tab.status->text().toStdString().rfind("sweep: 2 of 3 channels passed, 1 failed", 0), 0u);
  EXPECT_EQ(chip->model().radio_state().activity, chipsim::RadioActivity::IDLE);
  EXPECT_EQ(golden->model().radio_state().activity, chipsim::RadioActivity::IDLE);

  // `The base path "sweep" yields sweep.png and sweep.csv in the current directory.`
  ASSERT_TRUE(tab.save_to(QDir::current().filePath("sweep")));
  EXPECT_GT(QFileInfo("sweep.png").size(), 0);
  const std::string csv = read_file("sweep.csv");
  EXPECT_EQ(csv.rfind("# sweep PHY 1M, ", 0), 0u) << csv;
  // `After the header line comes the column header, directly followed by channel 0's row at 2402
  // MHz.`
  EXPECT_NE(csv.find("\nchannel,freq_mhz,sent,received,per_pct,limit_pct,outcome\n0,2402,"), std::string::npos) << csv;
}

// `A 20000 ms dwell keeps the sweep running. Stop is clicked only after the golden chip's journal
// shows a transmission start, and must then end the sweep within 5000 ms, with no rows and
// "(stopped)".`
TEST_F(SweepTabTest, StopEndsTheSweepAtOnce) {
  guitk::SweepTab& tab = start_sweep_tab();
  type_and_leave(tab.dwell_str, "20000");
  QTest::mouseClick(tab.btn_start, Qt::LeftButton);
  const auto transmitting = [&] {
    const auto entries = golden->journal();
    return std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.opcode == LE_TX_TEST; });
  };
  ASSERT_TRUE(QTest::qWaitFor(transmitting, SWEEP_WAIT_MS));
  QTest::mouseClick(tab.btn_stop, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.running(); }, SWEEP_WAIT_MS / 4));
  EXPECT_EQ(tab.table->rowCount(), 0);
  EXPECT_TRUE(tab.status->text().endsWith("(stopped)"));
  EXPECT_EQ(chip->model().radio_state().activity, chipsim::RadioActivity::IDLE);
  EXPECT_EQ(golden->model().radio_state().activity, chipsim::RadioActivity::IDLE);
}

// `A dwell of 0 lies outside 1 to 60000 and is refused. The device's own port as the golden port
// is refused too, and neither chip's journal receives a byte.`
TEST_F(SweepTabTest, RefusedSettingsSendNothing) {
  guitk::SweepTab& tab = start_sweep_tab();
  type_and_leave(tab.dwell_str, "0");
  QTest::mouseClick(tab.btn_start, Qt::LeftButton);
  EXPECT_FALSE(tab.running());
  EXPECT_TRUE(has_line(DbgLevel::ERROR, "sweep: not a valid value: Dwell (ms): 1 to 60000"));
  type_and_leave(tab.dwell_str, "20");
  tab.golden_port_list->setEditText(QString::fromStdString(chip->port_path()));
  QTest::mouseClick(tab.btn_start, Qt::LeftButton);
  EXPECT_FALSE(tab.running());
  EXPECT_TRUE(has_line(DbgLevel::ERROR, "sweep: the golden unit's port " + chip->port_path() +
                                            " is the device's own port"));
  EXPECT_TRUE(journal().empty());
  EXPECT_TRUE(golden->journal().empty());
}

// `This adds started() to the sweep fixture for checking which chip was told to transmit.`
class SweepTabTrust : public SweepTabTest {
 protected:
  // Whether the chip's journal holds a test start with this opcode.
  static bool started(const chipsim::VirtualChip& chip, uint16_t opcode) {
    const auto entries = chip.journal();
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.opcode == opcode; });
  }
};

TEST_F(SweepTabTrust, ChannelListTheShellRefusesIsRefusedWithItsMessage) {
  guitk::SweepTab& tab = start_sweep_tab();
  struct Case {
    const char* typed;
    const char* message;
  };
  // `The cases are a channel beyond 39, an empty list, and a range running backwards.`
  const Case cases[] = {
      {"41", "sweep: '41' is not a channel or a range of channels 0 to 39"},
      {"", "sweep: no channel given"},
      {"3-1", "sweep: '3-1' is not a channel or a range of channels 0 to 39"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    type_and_leave(tab.chans_str, c.typed);
    QTest::mouseClick(tab.btn_start, Qt::LeftButton);
    EXPECT_FALSE(tab.running());
    EXPECT_TRUE(has_line(DbgLevel::ERROR, c.message));
  }
  EXPECT_TRUE(journal().empty());
  EXPECT_TRUE(golden->journal().empty());
}

TEST_F(SweepTabTrust, DeviceTransmitsWhenAskedAndTheTableShowsSentThenReceived) {
  guitk::SweepTab& tab = start_sweep_tab();
  type_and_leave(tab.chans_str, "5");  // the air loses every packet there
  type_and_leave(tab.dwell_str, "30");
  // `With the device set to transmit, only the window's chip gets the transmit start. Because
  // channel 5 drops everything, Sent is above 0 and Received is 0.`
  tab.dut_tx_check->setChecked(true);
  QTest::mouseClick(tab.btn_start, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.running(); }, SWEEP_WAIT_MS));
  EXPECT_TRUE(started(*chip, LE_TX_TEST));
  EXPECT_FALSE(started(*golden, LE_TX_TEST));
  ASSERT_EQ(tab.table->rowCount(), 1);
  EXPECT_GT(tab.table->item(0, 2)->text().toInt(), 0);  // Sent
  EXPECT_EQ(tab.table->item(0, 3)->text(), "0");        // Received
}

TEST_F(SweepTabTrust, CloseComEndsARunningSweepWithBothChipsIdle) {
  guitk::SweepTab& tab = start_sweep_tab();
  type_and_leave(tab.dwell_str, "20000");
  QTest::mouseClick(tab.btn_start, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return started(*golden, LE_TX_TEST); }, SWEEP_WAIT_MS));
  QTest::mouseClick(gui->tab_if->btn_close_com, Qt::LeftButton);
  // `The check comes straight after the click with no wait, so Close COM ends the sweep before the
  // click returns.`
  EXPECT_FALSE(tab.running());
  EXPECT_EQ(golden->model().radio_state().activity, chipsim::RadioActivity::IDLE);
  EXPECT_EQ(chip->model().radio_state().activity, chipsim::RadioActivity::IDLE);
}

}  // namespace

namespace {

// The device unplugged while the sweep dwells: Open COM ends the sweep, whose stop on the lost
// port is never answered; the window must not wait that out.
TEST_F(SweepTabTrust, OpenComAfterAnUnplugWhileASweepDwellsNeverFreezesTheWindow) {
  // `At 30 s, an HCI wait that nobody ends would far outlast QUICK_MS, 10000 ms.`
  constexpr double PATIENT_TIMEOUT_S = 30.0;  // what a wait that is not ended would take
  constexpr qint64 QUICK_MS = 10000;          // generous for a loaded machine
  guitk::SweepTab& tab = start_sweep_tab();
  gui->shared().cmd_shell->timings.hci_timeout_s = PATIENT_TIMEOUT_S;
  type_and_leave(tab.dwell_str, "20000");
  QTest::mouseClick(tab.btn_start, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return started(*golden, LE_TX_TEST); }, SWEEP_WAIT_MS));
  chip->unplug();
  // `Open COM is clicked only after the window has seen the port as lost.`
  ASSERT_TRUE(QTest::qWaitFor([&] { return !gui->is_com_ready(); }, SWEEP_WAIT_MS)) << "the loss was not seen";
  QElapsedTimer reopening;
  reopening.start();
  QTest::mouseClick(gui->tab_if->btn_open_com, Qt::LeftButton);  // the port is still gone: it fails
  EXPECT_LT(reopening.elapsed(), QUICK_MS) << "the window waited for the lost port";
  EXPECT_FALSE(tab.running());
  EXPECT_TRUE(tab.status->text().endsWith("(stopped)")) << tab.status->text().toStdString();
  EXPECT_EQ(golden->model().radio_state().activity, chipsim::RadioActivity::IDLE);
}

}  // namespace
