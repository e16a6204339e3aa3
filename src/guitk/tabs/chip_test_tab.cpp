/*
 * Builds the Chip Test page's grid from the suite's test cases and carries the cycle's display
 * calls onto its widgets. The constructor hands the cycle this tab twice, as its display and as
 * its radio stops, along with a utility command taken from the environment. layout_tabChipTest
 * walks the suite's cases in order. Each add_*_rows call returns how many grid rows it used, so
 * the next case starts below it, and add_result registers every result label with the cycle.
 * Display calls can come from the run thread, so each one queues its change through on_gui_thread
 * and skips a widget that has not been built.
 */
#include "guitk/tabs/chip_test_tab.h"

#include <QGridLayout>
#include <QSignalBlocker>
#include <iostream>

#include "guitk/tabs/radio_test_tab.h"
#include "guitk/window/gui_thread.h"
#include "guitk/widgets/widget_styles.h"
#include "ui_res/color_codes.h"

namespace guitk {

namespace {

using chip_test::ResultKey;
using chip_test::Verdict;
using chip_test::VerdictPair;

// Weights for the title, sub-label, result, Pass and Fail columns. They sum to 9, so the result
// column gets 3/9, a third of the width.
constexpr int COLUMN_STRETCH[] = {1, 1, 3, 2, 2};
constexpr int LABEL_POINT_SIZE = 11;
constexpr int LABEL_PAD = 3;
constexpr int CHECK_PAD = 5;
// BUTTON_COLUMN equals PASS_COLUMN. The status label spans columns 0 to 2, so the Start button
// sits just right of it under the Pass boxes.
constexpr int RESULT_COLUMN = 2, PASS_COLUMN = 3, FAIL_COLUMN = 4, BUTTON_COLUMN = 3, STATUS_SPAN = 3;

struct AreaRow {
  const char* area;
  const char* label;
  ResultKey key;
};
// Sets the row order of the memory areas. An area gets a row only if the suite lists it among its
// enabled memory cases.
constexpr AreaRow AREA_ROWS[] = {{chip_test::AREA_SRAM, "SRAM", ResultKey::SRAM},
                                 {chip_test::AREA_RRAM, "RRAM", ResultKey::RRAM},
                                 {chip_test::AREA_FLASH, "Flash", ResultKey::FLASH}};

struct SingleRow {
  const char* name;
  const char* title;
  ResultKey key;
};
// add_case_rows matches these against a case's name. Any name other than these three, the memory
// case or the power case gets no row.
constexpr SingleRow SINGLE_ROWS[] = {{chip_test::CASE_GET_ATE_TAG, "ATE Tag(ts_serial)", ResultKey::TS_SERIAL},
                                     {chip_test::CASE_IO_TEST, "IO Test", ResultKey::GPIO},
                                     {chip_test::CASE_MCU_TEST, "MCU Test", ResultKey::MCU}};

struct PowerRow {
  const char* label;
  ResultKey key;
  VerdictPair pair;
};
// Each power row gets its own row with Pass/Fail boxes. Its VerdictPair value is the first index
// into checks_, which holds three pairs of two boxes.
constexpr PowerRow POWER_ROWS[] = {{"Tx Current", ResultKey::TX_ACTIVE, VerdictPair::TX_ACTIVE},
                                   {"Rx Current", ResultKey::RX_ACTIVE, VerdictPair::RX_ACTIVE},
                                   {"Retention", ResultKey::RETENTION, VerdictPair::RETENTION}};

// No label is held at sixteen characters: five columns of them would make the window wider
// than its start size. The columns share the window's width by their weights instead.
QLabel* page_label(QWidget* parent, const QString& text, const char* colour) {
  QLabel* label = create_coloured_caption(parent, text, colour, 0, LABEL_POINT_SIZE);
  label->setMargin(LABEL_PAD);
  return label;
}

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ChipTestTab::ChipTestTab(SharedState& shared, RadioTestTab* radio_tab, chip_test::TestSuiteParser suite)
    : shared_(shared), radio_tab_(radio_tab) {
  // The tab is passed twice, once as the cycle's ChipTestDisplay and once as its RadioStops. The
  // cycle's timings come from the shared state.
  chip_test_ = std::make_unique<chip_test::ChipTest>(
      std::move(suite), std::make_unique<chip_test::HarnelUtil>(chip_test::HarnelCommand::from_environment()), *this,
      *this, shared_.timings.chip_test);
}

// The cycle is released in the destructor body, before members and the QWidget base are torn down.
// A run it waits for can then still reach this tab's labels and boxes.
ChipTestTab::~ChipTestTab() { chip_test_.reset(); }

void ChipTestTab::handle_harnel_util_prepare() {
  chip_test_->handle_harnel_util_prepare(chip_test_->suite().platform(), std::cout);
}

void ChipTestTab::layout_tabChipTest() {
  auto* grid = new QGridLayout(this);
  for (int column = 0; column < static_cast<int>(std::size(COLUMN_STRETCH)); ++column)
    grid->setColumnStretch(column, COLUMN_STRETCH[column]);
  // Each case adds the number of rows it returned. A case with no row leaves the counter where it
  // was.
  int row = 0;
  for (const chip_test::TestCase& test_case : chip_test_->suite().get_test_cases())
    row += add_case_rows(grid, test_case.name, row);

  chip_test_status = page_label(this, "Test Status", ColorCodes::COLOR_SECONDARY_LIGHT);
  chip_test_status->setWordWrap(true);  // the retention text is long; shown whole
  grid->addWidget(chip_test_status, row, 0, 1, STATUS_SPAN);
  btn_start = new HoverButton(this, "Start", QColor(ColorCodes::COLOR_SECONDARY_DARK), QColor(ColorCodes::COLOR_SECONDARY));
  btn_start->setFlat(true);
  connect(btn_start, &QPushButton::clicked, this, &ChipTestTab::do_start_chip_test);
  grid->addWidget(btn_start, row, BUTTON_COLUMN);
  // The empty row under the status line takes the spare height, so the rows above stay packed at
  // the top.
  grid->setRowStretch(row + 1, 1);
  // Called only once every result row has been built and marked with mark_row_built.
  chip_test_->show_station_check();
}

int ChipTestTab::add_case_rows(QGridLayout* grid, const std::string& name, int row) {
  if (name == chip_test::CASE_MEMORY_TEST) return add_memory_rows(grid, row);
  if (name == chip_test::CASE_POWER_TEST) return add_power_rows(grid, row);
  for (const SingleRow& single : SINGLE_ROWS) {
    if (name != single.name) continue;
    add_title(grid, single.title, row);
    add_result(grid, single.key, row, 1);
    return 1;
  }
  return 0;  // a case the chip test does not know: listed, no row
}

void ChipTestTab::add_title(QGridLayout* grid, const char* title, int row) {
  grid->addWidget(page_label(this, title, ColorCodes::COLOR_PRIMARY), row, 0);
}

// Stores the label under its key. A later show_result for a key with no label is dropped by its
// lookup.
QLabel* ChipTestTab::add_result(QGridLayout* grid, ResultKey key, int row, int column_span) {
  QLabel* label = page_label(this, QString(), ColorCodes::COLOR_SECONDARY_LIGHT);
  grid->addWidget(label, row, RESULT_COLUMN, 1, column_span);
  result_labels[key] = label;
  chip_test_->mark_row_built(key);
  return label;
}

int ChipTestTab::add_memory_rows(QGridLayout* grid, int row) {
  // With no area enabled the title shares the row of the next case.
  add_title(grid, "Memory Test", row);
  // For example, with SRAM and Flash enabled, Flash's sub-label and result go on row+1 and the
  // method returns 2. Each result spans the result and Pass columns.
  const auto& enabled = chip_test_->suite().get_enable_mt_cases();
  int added = 0;
  for (const AreaRow& area : AREA_ROWS) {
    if (std::find(enabled.begin(), enabled.end(), area.area) == enabled.end()) continue;
    grid->addWidget(page_label(this, area.label, ColorCodes::COLOR_PRIMARY_LIGHT), row + added, 1);
    add_result(grid, area.key, row + added, 2);
    ++added;
  }
  return added;
}

int ChipTestTab::add_power_rows(QGridLayout* grid, int row) {
  add_title(grid, "Power Test", row);
  for (const PowerRow& power : POWER_ROWS) {
    grid->addWidget(page_label(this, power.label, ColorCodes::COLOR_PRIMARY_LIGHT), row, 1);
    add_result(grid, power.key, row, 1);
    for (Verdict box : {Verdict::PASS, Verdict::FAIL}) {
      // The boxes start disabled; enable_pair turns them on when the cycle asks for a verdict.
      auto* check = create_check_button(this, box == Verdict::PASS ? "Pass" : "Fail");
      check->setContentsMargins(CHECK_PAD, CHECK_PAD, CHECK_PAD, CHECK_PAD);
      check->setEnabled(false);
      // Toggled, not clicked: a tick through the accessibility interface counts as a click; the
      // cycle's own changes to the boxes are made with signals blocked.
      connect(check, &QCheckBox::toggled, this, [this, pair = power.pair, box](bool ticked) {
        // The tick state is passed on, so unticking a box is reported as well as ticking it.
        chip_test_->verdict_clicked(shared_.cmd_shell, pair, box, ticked);
      });
      grid->addWidget(check, row, box == Verdict::PASS ? PASS_COLUMN : FAIL_COLUMN, Qt::AlignLeft);
      // check_box reads the box back by these same two enum indices.
      checks_[static_cast<int>(power.pair)][static_cast<int>(box)] = check;
    }
    ++row;
  }
  // Always three, one row per entry in POWER_ROWS.
  return 3;
}

void ChipTestTab::do_start_chip_test() { chip_test_->do_start_chip_test(shared_.cmd_shell); }

// Returns null for a pair whose row was not built; every caller checks for that.
QCheckBox* ChipTestTab::check_box(VerdictPair pair, Verdict box) const {
  return checks_[static_cast<int>(pair)][static_cast<int>(box)];
}

void ChipTestTab::show_status(const std::string& text) {
  // The text is converted on the calling thread and captured by value, so the queued change keeps
  // no reference to the caller's string.
  on_gui_thread(this, [this, text = qt(text)] {
    if (chip_test_status) chip_test_status->setText(text);
  });
}

void ChipTestTab::show_result(ResultKey key, const std::string& text) {
  on_gui_thread(this, [this, key, text = qt(text)] {
    if (auto found = result_labels.find(key); found != result_labels.end()) found->second->setText(text);
  });
}

void ChipTestTab::show_check(VerdictPair pair, Verdict box, bool checked) {
  on_gui_thread(this, [this, pair, box, checked] {
    if (QCheckBox* check = check_box(pair, box)) {
      // The blocker stops toggled from firing, so a box set by the cycle is not reported back as
      // the operator's verdict.
      const QSignalBlocker quiet(check);
      check->setChecked(checked);
    }
  });
}

void ChipTestTab::enable_pair(VerdictPair pair, bool enabled) {
  on_gui_thread(this, [this, pair, enabled] {
    for (Verdict box : {Verdict::PASS, Verdict::FAIL})
      if (QCheckBox* check = check_box(pair, box)) check->setEnabled(enabled);
  });
}

void ChipTestTab::show_button(const std::string& text) {
  on_gui_thread(this, [this, text = qt(text)] {
    if (btn_start) btn_start->setText(text);
  });
}

void ChipTestTab::show_failure(const std::string& text) {
  on_gui_thread(this, [this, text = qt(text)] {
    // Passed to the window's failure handler only if one is set.
    if (shared_.show_failure) shared_.show_failure(text);
  });
}

void ChipTestTab::do_stoptx() { radio_tab_->do_stoptx(); }

void ChipTestTab::do_stoprx() { radio_tab_->do_stoprx(); }

void ChipTestTab::set_rxtest_chan(int channel) {
  // A channel outside the record would index past it when the RX test is stopped.
  if (channel >= 0 && channel < RxRecord::CHANNELS) shared_.rx.rxtest_chan = channel;
}

}  // namespace guitk
