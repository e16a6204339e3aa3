// The plot arithmetic, the live plot windows, the channel statistics plot and plot export.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <qcustomplot.h>

#include <tuple>

#include "gui_fixture.h"
#include "plots/ch_stat_content.h"
#include "plots/label_room.h"
#include "plots/plot_export.h"
#include "plots/plot_math.h"
#include "plots/plt_ch_stat.h"
#include "plots/plt_freqoffset.h"
#include "plots/plt_rssi.h"

namespace {

using plots::LIVE_POINTS;

// Checks the plot arithmetic (the rolling point window, the RSSI and frequency-offset conversions,
// the running average, the truncated mean and median), then drives the live RSSI and
// frequency-offset windows and the two-area channel statistics plot through a widget owned by each
// test. Label placement is checked twice: once through the pure range-widening rule, and once
// through the drawn label boxes of a real channel plot. Export is covered last: Ctrl+S with a
// stubbed path chooser, a direct save of the channel plot, a failing save, and the helpers for
// file writes, path pairs and CSV quoting.
TEST(PlotMath, TheWindowKeepsTheLastTwentyReadings) {
  plots::PointWindow points;
  for (int i = 1; i <= 21; ++i) points.add(i * 10);
  ASSERT_EQ(points.xs().size(), 20u);
  EXPECT_EQ(points.xs().front(), 2);
  EXPECT_EQ(points.xs().back(), 21);
  EXPECT_EQ(points.ys().front(), 20);
  EXPECT_EQ(points.count(), 21);
  points.clear();
  points.add(5);
  EXPECT_EQ(points.xs().front(), 1);
}

// rssi_convert subtracts 256 from the raw byte (196 gives -60). signed_freq_offset treats the top
// bit as a sign over a 31-bit magnitude, so 0x80000000 is 0 rather than the most negative value.
TEST(PlotMath, ConversionsAveragesAndMedian) {
  EXPECT_EQ(plots::rssi_convert(0), -256);
  EXPECT_EQ(plots::rssi_convert(196), -60);
  EXPECT_EQ(plots::rssi_convert(255), -1);
  EXPECT_EQ(plots::signed_freq_offset(0x800001F4), -500);
  EXPECT_EQ(plots::signed_freq_offset(0x000001F4), 500);
  EXPECT_EQ(plots::signed_freq_offset(0x80000000), 0);
  EXPECT_EQ(plots::signed_freq_offset(0xFFFFFFFF), -2147483647);

  // The expected values fit an average that starts at 0 and moves 3/8 of the way to each reading:
  // -60 gives -22.5, shown truncated as -22, and -56 then gives -22.5 + (-33.5 * 3/8) = -35.06,
  // shown as -35. A zero reading leaves the average unchanged.
  plots::RssiAverage rssi;
  rssi.add(-60);
  EXPECT_DOUBLE_EQ(rssi.value(), -22.5);
  EXPECT_EQ(rssi.shown(), -22);
  rssi.add(-56);
  EXPECT_EQ(rssi.shown(), -35);
  rssi.add(0);  // skipped
  EXPECT_EQ(rssi.shown(), -35);

  // The mean rounds toward zero: -3 / 2 becomes -1. An empty list gives 0, while the median of an
  // empty list has no value at all.
  EXPECT_EQ(plots::truncated_mean({100, -300, 50}), -50);
  EXPECT_EQ(plots::truncated_mean({-1, -2}), -1);
  EXPECT_EQ(plots::truncated_mean({}), 0);

  struct Case {
    std::vector<int64_t> values;
    std::optional<int64_t> median;
  };
  // An even count takes the middle two values and truncates their mean (250, and -1 for -1.5). An
  // odd count takes the middle value after sorting (3).
  const Case cases[] = {{{100, 200, 300, 400}, 250}, {{-1, -2}, -1}, {{3, -7, 5}, 3}, {{}, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(plots::truncated_median(c.values), c.median);
}

// Gives each test a fresh owner widget for the plots it builds. The widget is destroyed before the
// base fixture tears down.
class PlotWindows : public GuiFixture {
 protected:
  // The value labels of a live plot that are shown.
  static std::vector<QCPItemText*> shown_labels(QCustomPlot* plot) {
    // Hidden labels are skipped, so the counts below include only the labels the window actually
    // displays.
    std::vector<QCPItemText*> labels;
    for (int i = 0; i < plot->itemCount(); ++i)
      if (auto* text = qobject_cast<QCPItemText*>(plot->item(i)); text && text->visible()) labels.push_back(text);
    return labels;
  }
  // Sorts labels by the axis rect they are clipped to, which separates the upper channel area from
  // the lower step area.
  static std::vector<QCPItemText*> texts_in(QCustomPlot* plot, QCPAxisRect* area) {
    std::vector<QCPItemText*> texts;
    for (int i = 0; i < plot->itemCount(); ++i)
      if (auto* text = qobject_cast<QCPItemText*>(plot->item(i)); text && text->clipAxisRect() == area)
        texts.push_back(text);
    return texts;
  }
  void SetUp() override {
    GuiFixture::SetUp();
    owner_widget = std::make_unique<QWidget>();
    owner = owner_widget.get();
  }
  void TearDown() override {
    owner_widget.reset();
    GuiFixture::TearDown();
  }
  std::unique_ptr<QWidget> owner_widget;
  QWidget* owner = nullptr;
};

// An update that arrives before setup_plot has no window to draw into and is dropped, leaving the
// x counter at 0. After a close, the next setup starts the average, the points and the counter
// from scratch.
TEST_F(PlotWindows, RssiPlotShowsDbmLabelsAndTheExponentialAverage) {
  plots::RssiPlot plot(owner);
  plot.update(196);  // closed: dropped
  EXPECT_EQ(plot.x1(), 0);
  plot.setup_plot();
  ASSERT_TRUE(plot.is_presenting());
  plots::PlotWindow* window = plot.window();
  EXPECT_EQ(window->windowTitle(), "RSSI Report");
  EXPECT_EQ(plot.title(), "RSSI Report");
  EXPECT_EQ(window->plot->yAxis->label(), "dBm");
  EXPECT_EQ(window->plot->xAxis->label(), "Count");
  plot.setup_plot();  // open already: nothing changes
  EXPECT_EQ(plot.window(), window);

  plot.update(196);
  EXPECT_EQ(plot.title(), "Quorvel-BLE RSSI Report: Avg. rssi=-22");
  plot.update(200);
  EXPECT_EQ(plot.title(), "Quorvel-BLE RSSI Report: Avg. rssi=-35");
  // Each reading's dBm value is drawn above its point, rotated 45 degrees, at its 1-based position
  // on the x axis.
  const auto labels = shown_labels(window->plot);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0]->text(), "-60");
  EXPECT_EQ(labels[1]->text(), "-56");
  EXPECT_EQ(labels[1]->position->coords(), QPointF(2, -56));
  EXPECT_EQ(labels[1]->rotation(), -45);  // 45 degrees counter-clockwise
  EXPECT_EQ(labels[1]->positionAlignment(), Qt::AlignHCenter | Qt::AlignBottom);
  EXPECT_EQ(window->plot->graph(0)->pen().color(), QColor(Qt::blue));

  window->close();
  EXPECT_FALSE(plot.is_presenting());
  plot.setup_plot();
  plot.update(200);
  EXPECT_EQ(plot.x1(), 1);
  EXPECT_EQ(plot.title(), "Quorvel-BLE RSSI Report: Avg. rssi=-21");  // -56 * 3/8 from 0 again
  plot.window()->close();
}

TEST_F(PlotWindows, FreqOffsetPlotShowsTheMeanOfTheLastTwenty) {
  plots::FreqOffsetPlot plot(owner);
  plot.setup_plot();
  EXPECT_EQ(plot.window()->windowTitle(), "Freq. Offset Report");
  EXPECT_EQ(plot.window()->plot->yAxis->label(), "Hz");
  // After 3 + 22 = 25 readings, only the last 20 (all 1000) are kept, so the mean is 1000. The
  // first visible label sits at x = 25 - 20 + 1 = 6.
  for (int64_t offset : {100, -300, 50}) plot.update(offset);
  EXPECT_EQ(plot.title(), "Quorvel-BLE Freq. Offset Report: Avg. offset=-50");
  for (int i = 0; i < 22; ++i) plot.update(1000);
  EXPECT_EQ(plot.title(), "Quorvel-BLE Freq. Offset Report: Avg. offset=1000");
  const auto labels = shown_labels(plot.window()->plot);
  ASSERT_EQ(labels.size(), static_cast<size_t>(LIVE_POINTS));
  EXPECT_EQ(labels.front()->position->coords().x(), 6);
  EXPECT_EQ(plot.window()->plot->graph(0)->dataCount(), LIVE_POINTS);
  EXPECT_EQ(plot.window()->plot->graph(0)->pen().color(), QColor(Qt::red));
  plot.window()->close();
}

TEST_F(PlotWindows, ChannelPlotDrawsEveryChannelAndTheSteps) {
  app_cmds::chip_used = ChipFamily::VALLEN;
  // Only channels 0 and 19 are marked calibrated. The other 38 of the 40 channels are drawn with
  // blue scatter points, and the two calibrated ones with red.
  plots::ChannelValues nop{}, cap{};
  nop[19] = -250;
  cap[19] = 0x2C;
  nop[0] = 12;
  cap[0] = 7;
  // Nine steps are supplied, but this family shows only 6 step entries (see the content test
  // below), so lower[11] is the sixth delta, 35.
  plots::StepValues steps_cap{0x10, 0x18, 0x14, 0x12, 0x13, 0x13, 0x99, 0x99, 0x99};
  plots::StepValues steps_delta{900, -700, -200, 300, 40, 35, 1, 1, 1};
  plots::PlotChannelStat plot("16MXtal Calibration Result", "Channel(Frequency=2402+2*N)", "Frequency Offset(Hz)",
                              owner);
  EXPECT_EQ(plot.window()->windowTitle(), "Quorvel");
  plot.update_ch_nop(0, nop, cap, true, &steps_cap, &steps_delta);
  QCustomPlot* qcp = plot.window()->plot;
  EXPECT_EQ(plot.window()->windowTitle(), "Result: Update Ch=0,Offset=12,Cap.=0x07");

  const auto upper = texts_in(qcp, plot.upper());
  ASSERT_EQ(upper.size(), 2u);
  EXPECT_EQ(upper[0]->text(), "offset=12(ch=0 Cap.=0x07)");
  // The direction follows the sign of the offset: the positive offset 12 gets +90, and the
  // negative -250 gets -90.
  EXPECT_EQ(upper[0]->rotation(), 90);  // runs downward: -90 counter-clockwise
  EXPECT_EQ(upper[1]->text(), "offset=-250(ch=19 Cap.=0x2C)");
  EXPECT_EQ(upper[1]->rotation(), -90);
  EXPECT_EQ(upper[1]->position->coords(), QPointF(19, -250));
  int blue = 0, red = 0;
  for (int i = 0; i < qcp->graphCount(); ++i) {
    QCPGraph* graph = qcp->graph(i);
    if (graph->keyAxis()->axisRect() != plot.upper()) continue;
    (graph->scatterStyle().brush().color() == QColor(Qt::blue) ? blue : red) += graph->dataCount();
  }
  EXPECT_EQ(blue, 38);
  EXPECT_EQ(red, 2);

  ASSERT_NE(plot.lower(), nullptr);
  const auto lower = texts_in(qcp, plot.lower());
  ASSERT_EQ(lower.size(), 12u);  // 6 steps, two texts each
  EXPECT_EQ(lower[0]->text(), "Cap.=0x10)");
  EXPECT_EQ(lower[1]->text(), "Offset=900)");
  EXPECT_EQ(lower[11]->text(), "Offset=35)");
  EXPECT_EQ(plot.lower()->axis(QCPAxis::atLeft)->label(), "Offset(Hz) and Cap. Value");
  EXPECT_EQ(plot.upper()->axis(QCPAxis::atBottom)->label(), "RF Channel");
  EXPECT_EQ(qcp->legend->itemCount(), 2);
  auto* legend_first = qobject_cast<QCPPlottableLegendItem*>(qcp->legend->item(0));
  ASSERT_NE(legend_first, nullptr);
  EXPECT_EQ(legend_first->plottable()->name(), "cap. value");
  plot.window()->close();
}

// Each need is read here as a value, the pixels a label needs below it and the pixels it needs
// above it. For {10, 0, 50}, widening the range to 0..20 gives 5 px per unit, which puts 10 at 50
// px with exactly 50 px left above. For both ends, -7.5..17.5 gives 4 px per unit: 0 lands at 30
// px and 10 at 70 px.
TEST(LabelRoom, TheRangeWidensJustEnoughForEveryMarkOrIsRefused) {
  struct Case {
    const char* name;
    std::vector<plots::AxisNeed> needs;  // on an axis of 100 px, at least 0 to 10
    std::optional<std::pair<double, double>> span;
  };
  const Case cases[] = {
      {"room enough already", {{5, 10, 10}}, std::pair{0.0, 10.0}},
      {"a label above the top value", {{10, 0, 50}}, std::pair{0.0, 20.0}},
      {"labels beyond both ends", {{0, 30, 0}, {10, 0, 30}}, std::pair{-7.5, 17.5}},
      {"a long label near the low end", {{2, 0, 90}}, std::pair{0.0, 20.0}},
      {"two labels that cannot both fit", {{0, 0, 60}, {1, 60, 0}}, std::nullopt},
      {"a label longer than the axis", {{5, 0, 120}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto span = plots::span_with_room(c.needs, {0, 10}, 100);
    ASSERT_EQ(span.has_value(), c.span.has_value());
    if (!span) continue;
    EXPECT_DOUBLE_EQ(span->low, c.span->first);
    EXPECT_DOUBLE_EQ(span->high, c.span->second);
  }
}

// Where a label is drawn, in the plot's pixels.
QRectF drawn_box(QCPItemText* text) {
  // Builds the box from all four corner anchors, so a rotated label is measured by its drawn
  // extent and not by its unrotated size.
  QPolygonF corners;
  for (QCPItemAnchor* corner : {text->topLeft, text->topRight, text->bottomRight, text->bottomLeft})
    corners << corner->pixelPosition();
  return corners.boundingRect();
}

TEST_F(PlotWindows, ChannelPlotLabelsStayInsideTheirAreasApartFromEachOtherAndTheLegend) {
  struct Case {
    const char* name;
    ChipFamily family;
    std::vector<std::tuple<int, int64_t, int64_t>> channels;  // channel, offset, capacitance
    plots::StepValues caps, deltas;
  };
  // The cases cover labels of both signs on neighbouring channels, very large offsets, and a plot
  // with no calibrated channel, where only the step labels remain.
  const Case cases[] = {
      {"small offsets of both signs, a long search", ChipFamily::TIBRO_1X,
       {{0, -54, 0x13}, {7, -6, 0x0F}, {19, -26, 0x13}, {26, -74, 0x13}, {39, 5, 0x13}},
       {0x80, 0x40, 0x20, 0x10, 0x18, 0x14, 0x12, 0x13, 0x13},
       {221607, 91497, 26411, -6120, 10244, 1958, -1865, -16, 5}},
      {"neighbouring channels, large offsets", ChipFamily::VALLEN,
       {{0, 123456, 0x1F}, {1, -123456, 0x00}, {2, 7, 0x10}, {38, -1, 0x11}, {39, 99999, 0x12}},
       {0x10, 0x18, 0x14, 0x12, 0x13, 0x13, 0, 0, 0},
       {-900000, 700, -200, 300, 40, 35, 0, 0, 0}},
      {"nothing calibrated", ChipFamily::LUNDRA, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_cmds::chip_used = c.family;
    plots::ChannelValues nop{}, cap{};
    for (const auto& [channel, offset, capacitance] : c.channels) {
      nop[size_t(channel)] = offset;
      cap[size_t(channel)] = capacitance;
    }
    plots::PlotChannelStat plot("16MXtal Calibration Result", "Channel(Frequency=2402+2*N)", "Frequency Offset(Hz)",
                                owner);
    plot.update_ch_nop(0, nop, cap, true, &c.caps, &c.deltas);
    QCustomPlot* qcp = plot.window()->plot;
    std::vector<QRectF> boxes;
    for (QCPAxisRect* area : {plot.upper(), plot.lower()}) {
      for (QCPItemText* text : texts_in(qcp, area)) {
        const QRectF box = drawn_box(text);
        // Every label must lie inside its own axis rect, clear of the legend and clear of every
        // label already checked in either area.
        EXPECT_TRUE(QRectF(area->rect()).contains(box)) << text->text().toStdString();
        EXPECT_FALSE(box.intersects(qcp->legend->outerRect())) << text->text().toStdString();
        for (const QRectF& other : boxes) EXPECT_FALSE(box.intersects(other)) << text->text().toStdString();
        boxes.push_back(box);
      }
    }
    // Each calibrated channel contributes one label, and each step entry contributes two: a cap
    // text and a delta text.
    EXPECT_EQ(boxes.size(), c.channels.size() + 2 * plots::step_entries_for(c.family));
    plot.window()->close();
  }
}

TEST(PlotChannelContent, StepEntriesFollowTheFamilyAndZerosStayUnlabelled) {
  struct Case {
    ChipFamily family;
    size_t entries;
  };
  // The step entry count depends only on the chip family: 6 for VALLEN and UNKNOWN, 9 for the
  // others. All-zero input still produces every entry, with zero texts and no calibrated channel.
  const Case cases[] = {{ChipFamily::VALLEN, 6},   {ChipFamily::MORVA, 9},  {ChipFamily::MORVA_20, 9},
                        {ChipFamily::TIBRO_1X, 9}, {ChipFamily::LUNDRA, 9}, {ChipFamily::UNKNOWN, 6}};
  const plots::ChannelValues zeros{};
  const plots::StepValues steps{};
  for (const Case& c : cases) {
    const auto content = plots::channel_stat_content(5, zeros, zeros, steps, steps, c.family);
    EXPECT_EQ(content.steps.size(), c.entries);
    EXPECT_EQ(content.steps.back().cap_text, "Cap.=0x00)");
    EXPECT_EQ(content.steps.back().delta_text, "Offset=0)");
    ASSERT_EQ(content.channels.size(), 40u);
    for (const auto& mark : content.channels) EXPECT_FALSE(mark.calibrated);
    EXPECT_EQ(content.window_title, "Result: Update Ch=5,Offset=0,Cap.=0x00");
  }
}

// Adds a temporary output directory that is removed after each test. A read of a file that is
// missing or cannot be opened gives an empty array.
class PlotExport : public PlotWindows {
 protected:
  void SetUp() override {
    PlotWindows::SetUp();
    ASSERT_TRUE(out_dir.isValid());
  }
  static QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QTemporaryDir out_dir;
};

TEST_F(PlotExport, LivePlotSavesPngAndCsvWithCtrlS) {
  plots::FreqOffsetPlot plot(owner);
  plot.setup_plot();
  for (int64_t offset : {100, -300, 50}) plot.update(offset);
  const QString chosen = out_dir.filePath("offsets.png");
  // The stubbed chooser stands in for the file dialog. The window must be active so that the
  // Ctrl+S shortcut reaches it.
  plot.window()->choose_path = [chosen] { return chosen; };
  QApplication::setActiveWindow(plot.window());
  QTest::keyClick(plot.window(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(read(out_dir.filePath("offsets.png")).startsWith("\x89PNG"));
  // The CSV goes next to the PNG under the same stem, with one row per reading numbered from 1.
  EXPECT_EQ(read(out_dir.filePath("offsets.csv")), "x,value\n1,100\n2,-300\n3,50\n");
  EXPECT_TRUE(plot.window()->save_status->text().startsWith("Saved "));
  plot.window()->close();
}

TEST_F(PlotExport, ChannelPlotCsvListsChannelsThenSteps) {
  app_cmds::chip_used = ChipFamily::LUNDRA;
  plots::ChannelValues nop{}, cap{};
  nop[3] = -40;
  cap[3] = 0x91;
  const plots::StepValues steps_cap{128, 64, 96, 80, 88, 92, 94, 95, 145};
  const plots::StepValues steps_delta{5, -9, 2, -1, 3, 4, 6, 7, -40};
  plots::PlotChannelStat plot("t", "x", "y", owner);
  plot.update_ch_nop(3, nop, cap, true, &steps_cap, &steps_delta);
  ASSERT_TRUE(plot.window()->save_to(out_dir.filePath("cal")));
  const QList<QByteArray> lines = read(out_dir.filePath("cal.csv")).split('\n');
  // One header, 40 channel rows, a step header and 9 step rows (this family shows 9 steps), plus
  // the empty piece after the final newline.
  ASSERT_EQ(lines.size(), 1 + 40 + 1 + 9 + 1);  // the last split is empty
  EXPECT_EQ(lines[0], "channel,offset_hz,cap");
  EXPECT_EQ(lines[4], "3,-40,145");
  EXPECT_EQ(lines[41], "step,cap,offset_hz");
  EXPECT_EQ(lines[50], "8,145,-40");
  EXPECT_TRUE(read(out_dir.filePath("cal.png")).startsWith("\x89PNG"));
  plot.window()->close();
}

TEST_F(PlotExport, AFileThatCannotBeWrittenIsReportedInTheWindowAndLeavesNothing) {
  plots::RssiPlot plot(owner);
  plot.setup_plot();
  plot.update(200);
  const QString chosen = out_dir.filePath("missing/dir/rssi.png");
  // The missing directory makes the save fail. The window reports the failure in its status line,
  // writes no file and logs exactly one warning.
  EXPECT_FALSE(plot.window()->save_to(chosen));
  EXPECT_TRUE(plot.window()->save_status->text().startsWith("Could not save "));
  EXPECT_FALSE(QFile::exists(chosen));
  EXPECT_EQ(lines_at(DbgLevel::WARN).size(), 1u);

  // A write replaces an earlier file whole.
  const QString existing = out_dir.filePath("keep.csv");
  QFile(existing).open(QIODevice::WriteOnly);
  // An empty result means the write succeeded, and the earlier file's content is replaced
  // entirely.
  EXPECT_FALSE(plots::write_whole_file(existing, "new\n").has_value());
  EXPECT_EQ(read(existing), "new\n");
  // The extension is swapped regardless of its case, and a path without an extension gets one
  // added. A CSV field containing a comma or a quote is wrapped in quotes, with any quote doubled.
  EXPECT_EQ(plots::export_paths("/a/b.PNG").csv, "/a/b.csv");
  EXPECT_EQ(plots::export_paths("/a/b").png, "/a/b.png");
  EXPECT_EQ(plots::csv_text({{"a,b", "q\"x"}}), "\"a,b\",\"q\"\"x\"\n");
  plot.window()->close();
}

}  // namespace
