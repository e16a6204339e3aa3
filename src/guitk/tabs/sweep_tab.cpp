/*
 * Lays out the sweep settings inside a scroll area, checks them, and runs a ChannelSweep on a
 * worker thread that reaches the widgets only through calls queued to the GUI thread. Start reads
 * the settings, takes a worker engine from the shared state, prepares the sweep and then starts
 * the thread. Progress and each finished channel row come back through the sink and update the
 * progress bar, the chart and the table. The thread's own completion call, engine change, port
 * close and destruction all end in sweep_finished, which joins the thread and releases the sweep
 * and its engine. Save writes the chart as PNG and the rows, with the conditions recorded at
 * start, as CSV.
 */
#include "guitk/tabs/sweep_tab.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <qcustomplot.h>


#include <chrono>

#include "co_hci/hci_pkt.h"
#include "guitk/widgets/widget_styles.h"
#include "plots/plot_export.h"
#include "plots/plot_window.h"
#include "plots/sweep_chart.h"
#include "ui_res/number_text.h"
#include "utility/dbg_print.h"

namespace guitk {

namespace {

using namespace app_cmds::sweep;

constexpr int SHORT_ENTRY_CHARS = 8;
// The whole tab fits the window's start size: bars still readable under the title, the legend
// and the axis labels, and two rows of the table. A smaller window scrolls the page.
constexpr int CHART_MIN_HEIGHT = 160;
constexpr int TABLE_MIN_HEIGHT = 70;
constexpr int PROGRESS_HEIGHT = 16;
constexpr int PAGE_SPACING = 4;
constexpr int TABLE_ROW_PAD = 6;  // rows as tight as text allows, so two show at the start size
const QStringList PHY_NAMES{"1M", "2M", "125K", "500K"};
const QStringList TABLE_HEADERS{"Ch", "MHz", "Sent", "Received", "PER %", "Result"};

// A whole number within limits, read from an entry.
std::optional<int> whole_in(const CheckedEntry* entry, int64_t low, int64_t high) {
  // Bounds are inclusive, and text that does not parse also gives nullopt; with low 1, "0" is
  // rejected. The cast to int stays in range because no caller passes a high above INT32_MAX.
  const auto value = parse_whole_number(entry->value());
  if (!value || *value < low || *value > high) return std::nullopt;
  return static_cast<int>(*value);
}

std::optional<double> percent_in(const CheckedEntry* entry) {
  const auto value = parse_decimal_number(entry->value());
  // The negated range test also rejects NaN, because every comparison with NaN is false.
  if (!value || !(*value >= 0 && *value <= 100)) return std::nullopt;
  return value;
}

QString count_text(const std::optional<int64_t>& count) { return count ? QString::number(*count) : "-"; }

QString per_text(const SweepRow& row) { return row.per_pct ? QString::number(*row.per_pct, 'f', 2) : "-"; }

}  // namespace

SweepTab::SweepTab(SharedState& shared) : shared_(shared) {
  // A running sweep is stopped and its thread joined before the engine is replaced or the port
  // closed, so the worker never outlives what it is driving.
  shared_.before_engine_change.push_back([this] { end_sweep(); });
  shared_.before_port_close.push_back([this] { end_sweep(); });
  // Held as a member so that saving can be driven without the dialog by replacing it.
  choose_path = [this] {
    return QFileDialog::getSaveFileName(this, "Save sweep", QString(), "PNG image and CSV rows (*.png)");
  };
}

SweepTab::~SweepTab() { end_sweep(); }

void SweepTab::offer_sim_golden(std::function<std::string()> port) {
  sim_golden_port_ = std::move(port);
  // Before the layout exists the list is null; then only the port function is kept and the virtual
  // unit is not listed.
  if (golden_port_list) golden_port_list->insertItem(0, SIM_GOLDEN_TEXT);
  if (golden_port_list) golden_port_list->setCurrentIndex(0);
}

void SweepTab::layout_settings(QGridLayout* grid) {
  // A list that does not read is kept as typed: Start refuses it with the reason, as the shell does.
  chans_str = create_entry(this, "0-39", STANDARD_WIDTH_CHARS);
  dwell_str = create_entry(this, "100", SHORT_ENTRY_CHARS);
  phy_list = create_list(this, PHY_NAMES, SHORT_ENTRY_CHARS);
  len_str = create_entry(this, "37", SHORT_ENTRY_CHARS);
  QStringList payloads;
  for (const char* name : LE_TEST_PAYLOAD_NAMES) payloads << name;
  payload_list = create_list(this, payloads, SHORT_ENTRY_CHARS);
  pwr_str = create_entry(this, "0", SHORT_ENTRY_CHARS);
  limit_str = create_entry(this, "30.8", SHORT_ENTRY_CHARS);
  mode_list = create_list(this, {MODE_LINK_TEXT, MODE_GENERATOR_TEXT});
  golden_port_list = new QComboBox(this);
  golden_port_list->setEditable(true);
  golden_port_list->setMinimumContentsLength(STANDARD_WIDTH_CHARS);
  dut_tx_check = create_check_button(this, "DUT transmits");
  expect_str = create_entry(this, "1000", SHORT_ENTRY_CHARS);

  // Only the settings of the chosen mode can be edited.
  const auto follow_mode = [this] {
    // Link mode enables the golden port and the DUT check box; generator mode enables only the
    // expected packet count.
    const bool link = mode_list->currentText() == MODE_LINK_TEXT;
    golden_port_list->setEnabled(link);
    dut_tx_check->setEnabled(link);
    expect_str->setEnabled(!link);
  };
  connect(mode_list, &QComboBox::currentIndexChanged, this, follow_mode);
  // Run once so the enabled state matches the mode shown before any change is made.
  follow_mode();

  // Two caption and value pairs a row, so the page fits the window's start size: the check box
  // stands under the captions, and the golden unit's port gets a row of its own, wide enough for
  // a port's path or the virtual golden unit's name.
  struct Cell {
    const char* caption;  // empty: the widget takes the caption's place
    QWidget* widget;
    int row, column, span;
  };
  const Cell cells[] = {
      {"Channels", chans_str, 0, 0, 1},        {"Dwell (ms)", dwell_str, 0, 2, 1},
      {"PHY", phy_list, 1, 0, 1},              {"Length (bytes)", len_str, 1, 2, 1},
      {"Payload", payload_list, 2, 0, 1},      {"TX power", pwr_str, 2, 2, 1},
      {"PER limit (%)", limit_str, 3, 0, 1},   {"Expected packets", expect_str, 3, 2, 1},
      {"Mode", mode_list, 4, 0, 1},            {"", dut_tx_check, 4, 2, 2},
      {"Golden unit port", golden_port_list, 5, 0, 3},
  };
  for (const Cell& cell : cells) {
    // An empty caption string makes this false, and the widget then takes the caption's own
    // column.
    const bool captioned = *cell.caption;
    if (captioned) grid->addWidget(create_caption(this, cell.caption, 0), cell.row, cell.column);
    // The golden port row, for example, puts its caption in column 0 and its list in columns 1 to
    // 3; the check box has no caption, so it spans columns 2 and 3.
    grid->addWidget(cell.widget, cell.row, cell.column + (captioned ? 1 : 0), 1, cell.span);
  }
  // Only the value columns grow; the caption columns keep their natural width.
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  name_inputs_by_caption(grid);
  // The editable list's own entry is an input of its own to assistive tools.
  golden_port_list->lineEdit()->setAccessibleName(golden_port_list->accessibleName());
}

void SweepTab::layout_tab_sweep() {
  // Scrolled rather than squeezed, so the tab never makes the window larger than its set size.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  // With a resizable widget the page follows the viewport's width, so only the height scrolls.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* content = new QWidget(scroll);
  scroll->setWidget(content);
  auto* page = new QVBoxLayout(content);
  page->setSpacing(PAGE_SPACING);
  auto* grid = new QGridLayout;
  grid->setVerticalSpacing(PAGE_SPACING);
  layout_settings(grid);
  page->addLayout(grid);

  // Start and Stop with what the sweep is doing beside them; under them its progress and the
  // saving of its results.
  auto* controls = new QHBoxLayout;
  btn_start = create_action_button(this, "Start");
  btn_stop = create_action_button(this, "Stop");
  btn_save = new QPushButton("Save PNG + CSV", this);
  status = new QLabel(this);
  status->setWordWrap(true);
  connect(btn_start, &QPushButton::clicked, this, &SweepTab::do_start_sweep);
  connect(btn_stop, &QPushButton::clicked, this, &SweepTab::do_stop_sweep);
  connect(btn_save, &QPushButton::clicked, this, &SweepTab::do_save);
  controls->addWidget(btn_start);
  controls->addWidget(btn_stop);
  controls->addWidget(status, 1);
  page->addLayout(controls);

  auto* progress_row = new QHBoxLayout;
  progress = new QProgressBar(this);
  progress->setMaximumHeight(PROGRESS_HEIGHT);
  progress->setFormat(QString());  // no count before the first sweep
  progress->setTextVisible(false);
  progress->setValue(0);
  progress_row->addWidget(progress, 1);
  progress_row->addWidget(btn_save);
  page->addLayout(progress_row);

  chart_plot = new QCustomPlot(this);
  chart_plot->setMinimumHeight(CHART_MIN_HEIGHT);
  // The chart and the table share what the page has left; their own preferred heights would
  // make the page taller than the window.
  chart_plot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  chart = std::make_unique<plots::SweepChart>(chart_plot);
  page->addWidget(chart_plot, 3);

  table = new QTableWidget(0, TABLE_HEADERS.size(), this);
  table->setHorizontalHeaderLabels(TABLE_HEADERS);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->verticalHeader()->setVisible(false);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Row height is the font's line height plus a small pad, so two rows fit the table's minimum
  // height.
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + TABLE_ROW_PAD);
  table->setMinimumHeight(TABLE_MIN_HEIGHT);
  table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  page->addWidget(table, 1);
  // Must come after the buttons exist: set_running does nothing while btn_start is null.
  set_running(false);
}

void SweepTab::report(const QString& text) {
  status->setText(text);
  // Every refusal is also logged at error level, not only shown.
  dbg_print(DbgLevel::ERROR, "sweep: " + text.toStdString());
}

std::optional<SweepSettings> SweepTab::read_settings() {
  SweepSettings s;
  std::string why;
  // On failure parse_channel_list fills `why`, and that reason is shown as it stands.
  const auto channels = parse_channel_list(chans_str->value(), &why);
  if (!channels) {
    report(QString::fromStdString(why));
    return std::nullopt;
  }
  const auto dwell = whole_in(dwell_str, 1, MAX_DWELL_MS);
  const auto len = whole_in(len_str, 1, UINT8_MAX);
  // TX power only has to parse as a whole number; no range is checked here.
  const auto pwr = parse_whole_number(pwr_str->value());
  const auto limit = percent_in(limit_str);
  const auto expected = whole_in(expect_str, 1, INT32_MAX);
  const struct {
    bool bad;
    const char* what;
  } checks[] = {{!dwell, "Dwell (ms): 1 to 60000"}, {!len, "Length: 1 to 255"},
                {!pwr, "TX power"},                {!limit, "PER limit: 0 to 100 %"},
                {!expected, "Expected packets: at least 1"}};
  for (const auto& check : checks) {
    if (check.bad) {
      report(QString("not a valid value: ") + check.what);
      return std::nullopt;
    }
  }
  s.channels = *channels;
  s.dwell_ms = *dwell;
  s.phy = phy_list->currentIndex();
  s.pkt_len = *len;
  s.payload = payload_list->currentIndex();
  s.tx_power = static_cast<int>(*pwr);
  s.limit_pct = *limit;
  s.mode = mode_list->currentText() == MODE_GENERATOR_TEXT ? SweepMode::GENERATOR : SweepMode::LINK;
  s.expected_packets = *expected;
  s.dut_transmits = dut_tx_check->isChecked();
  const QString golden = golden_port_list->currentText().trimmed();
  if (s.mode == SweepMode::LINK)
    s.golden_port = golden == SIM_GOLDEN_TEXT && sim_golden_port_ ? sim_golden_port_() : golden.toStdString();
  return s;
}

void SweepTab::do_start_sweep() {
  if (running()) return;
  if (!shared_.is_com_ready()) {
    report("open the device's COM port first");
    return;
  }
  const auto settings = read_settings();
  if (!settings) return;
  // Holding the engine in a shared_ptr member keeps it alive for the sweep even if the shared
  // state replaces its own engine.
  engine_ = shared_.engine_for_worker();
  // The thread is joined before this tab goes, so `this` outlives every posted call it makes.
  const auto post = [this](auto call) { QMetaObject::invokeMethod(this, call, Qt::QueuedConnection); };
  sweep_ = std::make_unique<ChannelSweep>(
      *engine_, *settings,
      SweepSink{[this, post](const SweepProgress& p) { post([this, p] { show_progress(p); }); },
                [this, post](const SweepRow& row) { post([this, row] { show_row(row); }); }});
  // When prepare reports a problem, both the sweep and the engine are released, so running() is
  // false again and Start stays usable.
  if (auto problem = sweep_->prepare(default_golden_opener(*engine_))) {
    sweep_.reset();
    engine_.reset();
    report(QString::fromStdString(*problem));
    return;
  }
  // The conditions are captured with the start time now, so a later save describes this sweep
  // rather than the current settings.
  conditions_ = conditions_text(*settings, engine_->port, std::chrono::system_clock::now());
  chart->clear(settings->limit_pct);
  table->setRowCount(0);
  // The range is the channel count; show_progress sets the channel number minus one, for the
  // channels already done, and show_row sets the number of rows received.
  progress->setRange(0, static_cast<int>(settings->channels.size()));
  progress->setValue(0);
  progress->setFormat("%v of %m channels");
  progress->setTextVisible(true);
  status->setText("sweeping");
  set_running(true);
  // The thread gets a raw pointer because sweep_ itself is only reset on the GUI thread, after the
  // join.
  ChannelSweep* sweep = sweep_.get();
  thread_ = std::thread([this, sweep, post] {
    const SweepResult result = sweep->run();
    if (!result.ended_by.empty()) dbg_print(DbgLevel::ERROR, "sweep: " + result.ended_by);
    post([this, sweep, stopped = result.stopped, ended_by = result.ended_by] {
      // A completion whose sweep is no longer sweep_ is ignored: end_sweep already finished it, or
      // a newer sweep has started.
      if (sweep_.get() == sweep) sweep_finished(stopped, ended_by);
    });
  });
}

void SweepTab::do_stop_sweep() {
  // Stop only asks; the run ends on the worker, and its queued completion then calls
  // sweep_finished.
  if (sweep_) sweep_->request_stop();
}

void SweepTab::end_sweep() {
  if (!sweep_) return;
  sweep_->request_stop();
  // Unlike Stop, this finishes at once, joining the thread here; the worker's later completion
  // call then finds sweep_ empty and is dropped.
  sweep_finished(true);
}

void SweepTab::sweep_finished(bool stopped, const std::string& ended_by) {
  // The join comes before the resets so the worker has stopped using the sweep and the engine
  // before they are freed.
  if (thread_.joinable()) thread_.join();
  sweep_.reset();
  engine_.reset();
  set_running(false);
  // The status label is null when the layout was never built, for example when the tab is
  // destroyed first.
  if (!status) return;
  QString text = QString::fromStdString(summary_text(chart->rows()));
  // A reported error wins over the stopped note; a run that ended without either gets only the
  // summary.
  if (!ended_by.empty()) text += QString(" (ERROR: %1)").arg(QString::fromStdString(ended_by));
  else if (stopped) text += " (stopped)";
  status->setText(text);
}

void SweepTab::set_running(bool is_running) {
  if (!btn_start) return;
  btn_start->setEnabled(!is_running);
  btn_stop->setEnabled(is_running);
  btn_save->setEnabled(!is_running);
}

void SweepTab::show_progress(const SweepProgress& p) {
  // channel_number counts from 1, so for the third channel the bar shows 2 done.
  progress->setValue(static_cast<int>(p.channel_number - 1));
  status->setText(QString("channel %1 of %2 (ch %3), about %4 s left")
                      .arg(p.channel_number)
                      .arg(p.channels)
                      .arg(p.channel)
                      .arg(static_cast<int>(p.seconds_left + 0.5)));
}

void SweepTab::show_row(const SweepRow& row) {
  chart->add_row(row);
  progress->setValue(static_cast<int>(chart->rows().size()));
  const int at = table->rowCount();
  table->insertRow(at);
  const QString cells[] = {QString::number(row.channel), QString::number(row.freq_mhz), count_text(row.sent),
                           count_text(row.received), per_text(row), outcome_text(row.outcome)};
  // The six cells line up with the six table headers.
  for (int column = 0; column < TABLE_HEADERS.size(); ++column)
    table->setItem(at, column, new QTableWidgetItem(cells[column]));
  table->scrollToBottom();
}

bool SweepTab::save_to(const QString& chosen) {
  const plots::ExportPaths paths = plots::export_paths(chosen);
  // export_paths derives both file names from the chosen one; write_plot_files returns the failure
  // text, or nothing when both files were written.
  if (const auto failure = plots::write_plot_files(chart_plot, QByteArray::fromStdString(csv_text(chart->rows(), conditions_)), paths)) {
    status->setText(*failure);
    return false;
  }
  status->setText("Saved " + paths.png + " and " + paths.csv);
  return true;
}

void SweepTab::do_save() {
  const QString chosen = choose_path ? choose_path() : QString();
  // An empty path, as from a cancelled dialog, saves nothing and leaves the status as it was.
  if (!chosen.isEmpty()) save_to(chosen);
}

}  // namespace guitk
