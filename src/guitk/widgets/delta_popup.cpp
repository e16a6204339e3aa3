/*
 * Builds the calibration pop-up around one entry and an Exit button, placed over the main window's
 * top-left corner. Every close, by Exit or otherwise, hands the entry's current text to
 * `on_answer`; only a close not made by Exit also goes through `on_closing`. `show_problem`
 * reveals a label under the entry that stays hidden until first needed.
 */
#include "guitk/widgets/delta_popup.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>

#include "guitk/window/gui_constants.h"
#include "guitk/widgets/widget_styles.h"
#include "app_cmds/xtal_cap_search.h"
#include "guitk/window/window_art.h"
#include "ui_res/input_limits.h"
#include "utility/dbg_print.h"

namespace guitk {

namespace {

constexpr int EXIT_WIDTH_CHARS = 15;
constexpr const char* METER_ENTRY_ROOM = "-0000000000";

}  // namespace

// Any run other than the final marker is shown by its number in the title.
QString DeltaPopup::title_for(int run) {
  return run == app_cmds::XtalCapSearch::FINAL_RUN ? QString("Freq. Delta Final Iteration")
                                                    : QString("Freq. Delta Iteration=%1").arg(run);
}

DeltaPopup::DeltaPopup(QWidget* main_window, int run, std::optional<int64_t> meter_hz)
    : QWidget(main_window, Qt::Window) {
  // Keeps the pop-up's size tied to the main window's: 550 - 90 = 460 wide and 500 - 200 = 300
  // high.
  static_assert(WIDTH == w - 90 && HEIGHT == h - 200);
  setWindowTitle(title_for(run));
  setWindowIcon(load_window_icon());
  resize(WIDTH, HEIGHT);
  // mapToGlobal gives the main window's top-left in screen coordinates, so the pop-up opens over
  // it whatever its parent's position.
  move(main_window->mapToGlobal(QPoint(0, 0)));

  auto* grid = new QGridLayout(this);
  grid->setColumnStretch(0, 1);
  // The entry column gets one share of spare width and the Exit column five.
  grid->setColumnStretch(1, 5);
  QLabel* caption = create_caption(this, "Enter Frequency Delta Value Test with Equipment", STANDARD_WIDTH_CHARS);
  grid->addWidget(caption, 0, 0, 1, 2);
  delta_freq_entry = create_entry(this, QString());
  name_by_caption(delta_freq_entry, caption);
  delta_freq_entry->set_edit_limit(ble_delta_freq_limit);
  if (meter_hz) {
    // Room for a typed reading beside the meter's text.
    delta_freq_entry->setMinimumWidth(QFontMetrics(delta_freq_entry->font()).horizontalAdvance(METER_ENTRY_ROOM));
    auto* beside = new QHBoxLayout;
    beside->addWidget(delta_freq_entry);
    meter_label = new QLabel(QString("virtual chip meter: %1 Hz").arg(*meter_hz), this);
    beside->addWidget(meter_label);
    grid->addLayout(beside, 1, 0);
  } else {
    grid->addWidget(delta_freq_entry, 1, 0);
  }
  btn_exit = new QPushButton("Exit", this);
  // Exit is at least 15 digit widths across in its own font.
  btn_exit->setMinimumWidth(QFontMetrics(btn_exit->font()).horizontalAdvance(QLatin1Char('0')) * EXIT_WIDTH_CHARS);
  grid->addWidget(btn_exit, 1, 1);
  problem_label = new QLabel(this);
  problem_label->setVisible(false);
  grid->addWidget(problem_label, 2, 0, 1, 2);
  // Stretching the empty row below the problem label keeps the rows packed at the top as the
  // window grows.
  grid->setRowStretch(3, 1);
  connect(btn_exit, &QPushButton::clicked, this, [this] {
    // The flag tells closeEvent this close came from Exit, so `on_closing` is skipped for it.
    closing_by_exit_ = true;
    close();
  });
  delta_freq_entry->setFocus();
}

void DeltaPopup::show_problem(const QString& text) {
  problem_label->setText(text);
  problem_label->setVisible(true);
}

void DeltaPopup::on_closing() { dbg_print(DbgLevel::TRACE, "on_closing"); }

void DeltaPopup::closeEvent(QCloseEvent* event) {
  if (!closing_by_exit_) on_closing();
  // Cleared at once so a later close that is not from Exit is seen as such.
  closing_by_exit_ = false;
  // The answer is sent even when the entry is empty; with no `on_answer` set the close goes ahead
  // silently.
  if (on_answer) on_answer(delta_freq_entry->text());
  event->accept();
}

}  // namespace guitk
