/*
 * Shows a test station with one column per port and runs a device test cycle per slot. SlotColumn
 * builds a slot's grid: port, serial, the suite's result rows, Pass/Fail check boxes for paired
 * results, an outcome banner, a status line and a Start button. Its show_* setters that go through
 * on_gui_thread can be given data from the station. show_outcome and show_running write to the
 * widgets directly and are called from ChipTestLineTab. ChipTestLineTab creates the columns before
 * the Station, because the Station's display callback indexes them by slot. A finished cycle is
 * queued back to the tab, which fills the column, tells the records sender and redraws the tally.
 */
#include "guitk/tabs/chip_test_line_tab.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "guitk/window/gui_thread.h"
#include "guitk/widgets/widget_styles.h"
#include "guitk/widgets/captioned_value.h"
#include "ui_res/color_codes.h"
#include "utility/dbg_print.h"
#include "records/refused_records.h"

namespace guitk {

namespace {

using chip_test::ResultKey;
using chip_test::Verdict;
using chip_test::VerdictPair;

// Widths handed to create_coloured_caption; 0 is used for the full-width status and tally lines.
constexpr int RESULT_WIDTH_CHARS = 14;
constexpr int ITEM_WIDTH_CHARS = 9;
constexpr int LABEL_POINT_SIZE = 10;
constexpr int OUTCOME_POINT_SIZE = 22;
// A pair row puts its result in column 1 and its Pass and Fail boxes in these two columns, while
// other results span columns 1 to 3.
constexpr int PASS_COLUMN = 2, FAIL_COLUMN = 3;

struct RowName {
  ResultKey key;
  const char* label;
};
// A key without an entry here gets an empty caption from row_label.
constexpr RowName ROW_NAMES[] = {{ResultKey::TS_SERIAL, "ATE Tag"}, {ResultKey::SRAM, "SRAM"},
                                 {ResultKey::RRAM, "RRAM"},         {ResultKey::FLASH, "Flash"},
                                 {ResultKey::GPIO, "IO Test"},      {ResultKey::MCU, "MCU Test"},
                                 {ResultKey::TX_ACTIVE, "Tx Current"}, {ResultKey::RX_ACTIVE, "Rx Current"},
                                 {ResultKey::RETENTION, "Retention"}};
// The position of a key in this list is its VerdictPair index: TX_ACTIVE is 0, RX_ACTIVE is 1 and
// RETENTION is 2.
constexpr ResultKey PAIR_KEYS[] = {ResultKey::TX_ACTIVE, ResultKey::RX_ACTIVE, ResultKey::RETENTION};

struct OutcomeColour {
  const char* outcome;
  const char* colour;
};
// Any other outcome text gets the idle colour. RUNNING is painted separately by show_running.
constexpr OutcomeColour OUTCOME_COLOURS[] = {
    {"PASS", "#43a047"}, {"FAIL", "#e53935"}, {"ERROR", "#fb8c00"}, {"ABORTED", "#9e9e9e"}};
constexpr const char* RUNNING_COLOUR = ColorCodes::COLOR_PRIMARY_LIGHT;
constexpr const char* IDLE_COLOUR = "#eeeeee";

const char* row_label(ResultKey key) {
  for (const RowName& row : ROW_NAMES)
    if (row.key == key) return row.label;
  return "";
}

const char* outcome_colour(const std::string& outcome) {
  for (const OutcomeColour& entry : OUTCOME_COLOURS)
    if (outcome == entry.outcome) return entry.colour;
  return IDLE_COLOUR;
}

QString qt(const std::string& text) { return QString::fromStdString(text); }

void paint(QLabel* label, const char* colour) {
  // Replaces the whole style sheet, so each call drops the previous colour and border.
  label->setStyleSheet(QString("background-color: %1; border: 2px sunken grey;").arg(colour));
}

}  // namespace

// ---- SlotColumn --------------------------------------------------------------------------------

SlotColumn::SlotColumn(QWidget* parent, int slot, const std::string& port, const chip_test::TestSuiteParser& suite)
    : QWidget(parent) {
  // Rows run from top to bottom: slot and port, serial, one per shown result, then outcome, status
  // and Start. row counts them as they are added.
  auto* grid = new QGridLayout(this);
  int row = 0;
  auto caption = [this](const QString& text, const char* colour, int width) {
    QLabel* label = create_coloured_caption(this, text, colour, width, LABEL_POINT_SIZE);
    label->setWordWrap(true);
    return label;
  };
  grid->addWidget(caption(QString("Slot %1").arg(slot), ColorCodes::COLOR_PRIMARY, ITEM_WIDTH_CHARS), row, 0);
  port_label = caption(qt(port), ColorCodes::COLOR_PRIMARY_LIGHT, RESULT_WIDTH_CHARS);
  caption_value(port_label, QString("slot %1 port").arg(slot));
  grid->addWidget(port_label, row++, 1, 1, 3);
  grid->addWidget(caption("Serial", ColorCodes::COLOR_PRIMARY_LIGHT, ITEM_WIDTH_CHARS), row, 0);
  serial_label = caption("-", ColorCodes::COLOR_SECONDARY_LIGHT, RESULT_WIDTH_CHARS);
  caption_value(serial_label, QString("slot %1 serial").arg(slot));
  grid->addWidget(serial_label, row++, 1, 1, 3);

  for (ResultKey key : line::shown_results(suite)) {
    grid->addWidget(caption(row_label(key), ColorCodes::COLOR_PRIMARY_LIGHT, ITEM_WIDTH_CHARS), row, 0);
    QLabel* result = caption(chip_test::STR_RES_NA, ColorCodes::COLOR_SECONDARY_LIGHT, RESULT_WIDTH_CHARS);
    caption_value(result, QString("slot %1 %2").arg(slot).arg(row_label(key)));
    result_labels[key] = result;
    // A key not in PAIR_KEYS takes a full-width result and no check boxes.
    const auto pair = std::find(std::begin(PAIR_KEYS), std::end(PAIR_KEYS), key);
    if (pair == std::end(PAIR_KEYS)) {
      grid->addWidget(result, row++, 1, 1, 3);
      continue;
    }
    grid->addWidget(result, row, 1);
    const int pair_index = int(pair - std::begin(PAIR_KEYS));
    for (Verdict box : {Verdict::PASS, Verdict::FAIL}) {
      auto* check = create_check_button(this, box == Verdict::PASS ? "Pass" : "Fail");
      // The boxes stay disabled until enable_pair turns them on for a cycle that asks for a
      // verdict.
      check->setEnabled(false);
      check->setAccessibleName(QString("slot %1 %2 %3").arg(slot).arg(row_label(key)).arg(check->text()));
      connect(check, &QCheckBox::clicked, this, [this, pair_index, box](bool ticked) {
        // Only ticking is forwarded; unticking a box gives no verdict.
        if (ticked && on_tick) on_tick(VerdictPair(pair_index), box);
      });
      grid->addWidget(check, row, box == Verdict::PASS ? PASS_COLUMN : FAIL_COLUMN);
      // Indexed by pair and then by the verdict's value. check_box can return entries that were
      // never filled, so show_check and enable_pair test for null.
      checks_[size_t(pair_index)][size_t(box)] = check;
    }
    ++row;
  }
  outcome_label = new QLabel("IDLE", this);
  QFont big = outcome_label->font();
  big.setPointSize(OUTCOME_POINT_SIZE);
  big.setBold(true);
  outcome_label->setFont(big);
  outcome_label->setAlignment(Qt::AlignCenter);
  caption_value(outcome_label, QString("slot %1 outcome").arg(slot));
  paint(outcome_label, IDLE_COLOUR);
  grid->addWidget(outcome_label, row++, 0, 1, 4);
  status_label = caption("Test Status", ColorCodes::COLOR_SECONDARY_LIGHT, 0);
  caption_value(status_label, QString("slot %1 status").arg(slot));
  // Sized for three lines of text, so status messages that wrap do not resize the column.
  status_label->setMinimumHeight(status_label->fontMetrics().height() * 3);
  grid->addWidget(status_label, row++, 0, 1, 4);
  btn_start = new HoverButton(this, "Start", QColor(ColorCodes::COLOR_SECONDARY_DARK), QColor(ColorCodes::COLOR_SECONDARY));
  btn_start->setFlat(true);
  btn_start->setAccessibleName(QString("slot %1 Start/Stop").arg(slot));
  grid->addWidget(btn_start, row++, 0, 1, 4);
  // Stretch below the last row keeps the rows packed at the top when the column is taller.
  grid->setRowStretch(row, 1);
}

QCheckBox* SlotColumn::check_box(VerdictPair pair, Verdict box) const { return checks_[size_t(pair)][size_t(box)]; }

void SlotColumn::show_status(const std::string& text) {
  // The text is converted and captured by value, so the caller's string need not outlive the call.
  on_gui_thread(this, [this, text = qt(text)] { status_label->setText(text); });
}

void SlotColumn::show_result(ResultKey key, const std::string& text) {
  on_gui_thread(this, [this, key, text = qt(text)] {
    if (auto found = result_labels.find(key); found != result_labels.end()) found->second->setText(text);
    // A TS_SERIAL result other than STR_RES_NA also becomes the serial line.
    if (key == ResultKey::TS_SERIAL && text != chip_test::STR_RES_NA) serial_label->setText(text);
  });
}

void SlotColumn::show_check(VerdictPair pair, Verdict box, bool checked) {
  on_gui_thread(this, [this, pair, box, checked] {
    if (QCheckBox* check = check_box(pair, box)) check->setChecked(checked);
  });
}

void SlotColumn::enable_pair(VerdictPair pair, bool enabled) {
  on_gui_thread(this, [this, pair, enabled] {
    for (Verdict box : {Verdict::PASS, Verdict::FAIL})
      if (QCheckBox* check = check_box(pair, box)) check->setEnabled(enabled);
  });
}

void SlotColumn::show_button(const std::string& text) {
  on_gui_thread(this, [this, text = qt(text)] { btn_start->setText(text); });
}

// Writes the widgets directly rather than through on_gui_thread. An empty serial keeps the one
// already shown.
void SlotColumn::show_outcome(const std::string& outcome, const std::string& serial) {
  outcome_label->setText(qt(outcome));
  paint(outcome_label, outcome_colour(outcome));
  if (!serial.empty()) serial_label->setText(qt(serial));
}

void SlotColumn::show_running() {
  // Every result goes back to STR_RES_NA and the serial to "-", so no earlier device's values
  // remain during a run.
  for (auto& [key, label] : result_labels) label->setText(chip_test::STR_RES_NA);
  outcome_label->setText("RUNNING");
  paint(outcome_label, RUNNING_COLOUR);
  serial_label->setText("-");
}

// ---- ChipTestLineTab ---------------------------------------------------------------------------

ChipTestLineTab::ChipTestLineTab(line::LineSettings settings, const std::vector<std::string>& ports)
    : settings_(std::move(settings)), ports_(ports) {
  // Left empty when no measure command comes from the environment. A command that reports
  // something missing is kept, so every start is refused with that text.
  std::optional<line::MeasureVerdicts> instrument;
  if (auto command = line::MeasureCommand::from_environment()) {
    instrument_missing_ = command->missing();
    instrument.emplace(*command, settings_.suite.board());
  }
  verdicts_ = std::make_unique<line::InstrumentOrOperator>(std::move(instrument), operator_verdicts_);
}

ChipTestLineTab::~ChipTestLineTab() {
  // Operator verdicts are shut down first, then each slot is aborted, and the station is destroyed
  // before the records sender.
  operator_verdicts_.shut_down();
  for (size_t slot = 1; station_ && slot <= columns_.size(); ++slot) station_->slot(int(slot)).abort();
  station_.reset();
  records_.reset();
}

void ChipTestLineTab::layout_tabChipTest() {
  auto* page = new QVBoxLayout(this);
  // However many slots, the page keeps the window's size: the columns scroll sideways.
  auto* slots_area = new QScrollArea(this);
  slots_area->setWidgetResizable(true);
  slots_area->setFrameShape(QFrame::NoFrame);
  auto* slots_widget = new QWidget(slots_area);
  auto* slot_row = new QHBoxLayout(slots_widget);
  slots_area->setWidget(slots_widget);
  page->addWidget(slots_area, 1);
  // Port i becomes slot i + 1, which is the 1-based number used by the station and by every
  // handler.
  for (size_t i = 0; i < ports_.size(); ++i) {
    const int slot = int(i) + 1;
    auto* column = new SlotColumn(slots_widget, slot, ports_[i], settings_.suite);
    column->on_tick = [this, slot](VerdictPair pair, Verdict box) { operator_verdicts_.give(slot, pair, box); };
    connect(column->btn_start, &QPushButton::clicked, this, [this, slot] { start_stop(slot); });
    slot_row->addWidget(column);
    columns_.push_back(column);
  }
  // Created after the columns, because its callback returns columns_[slot − 1]; slot 1 maps to the
  // first column.
  station_ = std::make_unique<line::Station>(settings_, ports_, [this](int slot) -> chip_test::ChipTestDisplay& {
    return *columns_[size_t(slot - 1)];
  });
  auto* bottom = new QHBoxLayout;
  btn_start_all = new HoverButton(this, "Start all", QColor(ColorCodes::COLOR_SECONDARY_DARK), QColor(ColorCodes::COLOR_SECONDARY));
  btn_start_all->setFlat(true);
  connect(btn_start_all, &QPushButton::clicked, this, &ChipTestLineTab::start_all);
  bottom->addWidget(btn_start_all);
  tally_line = create_coloured_caption(this, QString(), ColorCodes::COLOR_SECONDARY_LIGHT, 0, LABEL_POINT_SIZE);
  caption_value(tally_line, "line tally");
  // Must run before show_tally, which reads records_.
  start_records();
  bottom->addWidget(tally_line, 1);
  page->addLayout(bottom);
  show_tally();
}

void ChipTestLineTab::prepare() { station_->prepare(std::cout); }

bool ChipTestLineTab::all_idle() const {
  // Slots are numbered 1 to columns_.size(); one busy slot makes the tab not idle.
  for (size_t slot = 1; slot <= columns_.size(); ++slot)
    if (station_->busy(int(slot))) return false;
  return true;
}

void ChipTestLineTab::start_all() {
  // Busy slots are skipped, because start_stop would abort them or stop their wait.
  for (size_t slot = 1; slot <= columns_.size(); ++slot)
    if (!station_->busy(int(slot))) start_stop(int(slot));
}

void ChipTestLineTab::start_stop(int slot) {
  // There are three cases. A busy slot with a running flow is aborted. A busy slot waiting for an
  // operator verdict is stopped. An idle slot starts a cycle.
  if (station_->busy(slot)) {
    if (station_->slot(slot).running()) {
      dbg_print(DbgLevel::WARN, "chip test auto flow (memory | ATE | MCU | IO) still running");
      station_->slot(slot).abort();
      return;
    }
    operator_verdicts_.stop(slot);  // the cycle ends at the verdict it waits for
    return;
  }
  if (instrument_missing_) {  // a station fault: no device is touched
    column(slot).show_status("cannot start the chip test: " + *instrument_missing_);
    return;
  }
  // The operator verdict state is cleared before the column shows RUNNING and the station starts.
  operator_verdicts_.reset(slot);
  column(slot).show_running();
  station_->start(slot, *verdicts_, [this](const line::CycleRecord& record) {
    // The record is copied into the queued call, so cycle_finished runs on the tab's thread with
    // its own copy.
    QMetaObject::invokeMethod(this, [this, record] { cycle_finished(record); }, Qt::QueuedConnection);
  });
}

void ChipTestLineTab::cycle_finished(const line::CycleRecord& record) {
  SlotColumn& finished = column(record.slot);
  // The column keeps the finished device's results until its next Start.
  const chip_test::ChipTestResults results = station_->slot(record.slot).last_results();
  // Every shown result label is refilled from the slot's last results, which replaces the NA
  // values written by show_running.
  for (auto& [key, label] : finished.result_labels) label->setText(qt(results[key]));
  finished.show_outcome(line::outcome_text(record.outcome), record.serial);
  if (records_) records_->notify();
  show_tally();
  // Called only once the last busy slot has finished.
  if (all_idle() && on_all_idle) on_all_idle();
}

void ChipTestLineTab::start_records() {
  std::string error;
  auto target = records::records_target_for(std::nullopt, settings_.dir.string(), &error);
  // On failure records_ stays null and the tally leaves out the records parts.
  if (!target) {
    dbg_print(DbgLevel::ERROR, std::string(records::ENV_RECORDS) + ": " + error);
    return;
  }
  records_ = std::make_unique<records::PendingSender>(settings_.dir / line::RECORD_FILE, *target);
  records_->start();
  // The waiting count moves while the sender works, not only when a cycle ends.
  auto* refresh = new QTimer(this);
  connect(refresh, &QTimer::timeout, this, &ChipTestLineTab::show_tally);
  // The timer belongs to the tab and redraws the tally every RECORDS_REFRESH_MS.
  refresh->start(RECORDS_REFRESH_MS);
}

void ChipTestLineTab::show_tally() {
  const line::YieldReport tally = station_->tally();
  std::ostringstream text;
  // This gives, for example, "tested 12, passed 10, first-pass yield 83.3 %", with the percentage
  // shown to one decimal place.
  text << "tested " << tally.all_cycles.tested << ", passed " << tally.all_cycles.passed << ", first-pass yield "
       << std::fixed << std::setprecision(1) << tally.first_pass.percent() << " %";
  // Station faults, waiting records and refused records are added only when present.
  if (tally.station_faults) text << ", station faults " << tally.station_faults;
  if (records_ && records_->failing())
    text << ", records: " << records_->waiting() << " waiting for the database";
  if (records_ && records_->refused())
    text << ", " << records::refused_summary(records_->refused(), settings_.dir / line::RECORD_FILE);
  tally_line->setText(qt(text.str()));
}

}  // namespace guitk
