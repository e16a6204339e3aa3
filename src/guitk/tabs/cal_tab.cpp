/*
 * Builds the crystal calibration tab and runs its three jobs: live RSSI and frequency-offset
 * polling, setting the crystal capacitance by hand, and an interactive calibration. layout_tabCal
 * must run before any button handler, because it creates the plots and the entries that the
 * handlers use. Each poller reads through the shared engine on its own thread. It passes readings
 * back as posted events and reads its period from an atomic that an entry keeps current. The
 * calibration walks XtalCapSearch probes and asks for each delta in a pop-up. A nested event loop
 * waits for that pop-up. Per-channel results stay in arrays that Cal. Plot draws and Zero Cal.
 * Data clears.
 */
#include "guitk/tabs/cal_tab.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGridLayout>
#include <climits>
#include <iostream>
#include <thread>

#include "guitk/widgets/widget_styles.h"
#include "plots/plot_math.h"
#include "plots/plt_ch_stat.h"
#include "plots/plt_freqoffset.h"
#include "plots/plt_rssi.h"
#include "ui_res/color_codes.h"
#include "ui_res/input_limits.h"
#include "ui_res/number_text.h"
#include "utility/dbg_print.h"

namespace guitk {

// Each type is registered once during static initialisation, and event() compares against it to
// route readings posted from the polling threads.
const QEvent::Type PlotReadingEvent::PLOT_RSSI = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type PlotReadingEvent::PLOT_FREQ_OFFSET = static_cast<QEvent::Type>(QEvent::registerEventType());

namespace {

// The entry text and the atomic's starting value must agree, because watch_period overwrites the
// atomic from this text.
constexpr const char* DEFAULT_PERIOD_MS = "100";
constexpr int DEFAULT_PERIOD = 100;
constexpr int RESULT_POINT_SIZE = 11;
constexpr int CW_OFF = 255;  // ends the continuous wave
// Channel N is at 2402 + 2·N MHz, so channel 10 appears as 2422MHz in the result line.
constexpr int BLE_FIRST_MHZ = 2402;
constexpr int BLE_SPACING_MHZ = 2;
constexpr int CAP_HEX_DIGITS = 2;
constexpr const char* CAL_PLOT_TITLE = "16MXtal Calibration Result";
constexpr const char* CAL_PLOT_X_LABEL = "Channel(Frequency=2402+2*N)";
constexpr const char* CAL_PLOT_Y_LABEL = "Frequency Offset(Hz)";

// "250" gives 250. Text that is not a number, a negative value or anything above INT_MAX gives
// BAD_PERIOD, which the poller ends on. polling_job then reports that end. "0" is accepted.
int period_of(const QString& text) {
  const auto value = parse_whole_number(text.toStdString());
  return value && *value >= 0 && *value <= INT_MAX ? static_cast<int>(*value) : ReadingPoller::BAD_PERIOD;
}

// Accepts 0 up to BLE_CHANNELS − 1. An unparsable entry or "-1" gives nothing, and callers then do
// nothing or refuse.
std::optional<int> channel_of(const CheckedEntry* entry) {
  const auto value = parse_whole_number(entry->value());
  if (!value || *value < 0 || *value >= plots::BLE_CHANNELS) return std::nullopt;
  return static_cast<int>(*value);
}

// Refused input: a WARN line and the same text in the window's status bar.
void refuse(const SharedState& shared, const std::string& text) {
  dbg_print(DbgLevel::WARN, text);
  // When no show_failure callback is installed, only the log line is written.
  if (shared.show_failure) shared.show_failure(QString::fromStdString(text));
}

// Labels the thread id on stdout, which shows that plot updates arrive on the thread that runs
// event().
void print_thread(const char* what) { std::cout << what << " " << std::this_thread::get_id() << std::endl; }

// After a close nothing can answer: polling goes on while its plot is open, but makes no
// exchange, so no time-out is waited for and no failure is logged for each period.
std::function<std::optional<int64_t>()> reading_from(app_cmds::AppShell& engine, std::function<int64_t()> read) {
  return [&engine, read = std::move(read)]() -> std::optional<int64_t> {
    // Checked before every read. Once waits have ended, read is not called at all.
    if (engine.worker().waits_ended()) return std::nullopt;
    return read();
  };
}

}  // namespace

// Periods start at the default until layout_tabCal reads them from the entries.
CalTab::CalTab(SharedState& shared)
    : text_read_rssi(BTN_TEXT_READ_RSSI),
      text_read_freqoffset(BTN_TEXT_READ_OFFSET),
      shared_(shared),
      rssi_period_ms_(DEFAULT_PERIOD),
      freqoffset_period_ms_(DEFAULT_PERIOD) {
  calibration_result_str.set("Calibration Result");
  freqoffset_result_str.set("Frequency Offset");
  // Polling threads call the engine they were started with, so they must be stopped before the
  // shared engine is swapped.
  shared_.before_engine_change.push_back([this] { release_engine(); });
}

CalTab::~CalTab() {
  // The threads post to this tab and call the engine: both must outlive them.
  stop_polling();
}

// Must run before any do_* handler, because the plots are created here. The event filter on the
// main window lets eventFilter end a waiting pop-up.
void CalTab::layout_tabCal() {
  window()->installEventFilter(this);
  rssi_plot = std::make_unique<plots::RssiPlot>(window());
  freq_offset_plot = std::make_unique<plots::FreqOffsetPlot>(window());
  // Wakes the matching poller when its plot window closes.
  rssi_plot->on_closed = [this] { rssi_poller_.wake(); };
  freq_offset_plot->on_closed = [this] { freqoffset_poller_.wake(); };

  QGridLayout* grid = _setup_tab_layout(this);
  // Each row gives a label caption, the entry pointer to fill with its initial text and optional
  // edit limit, the button pointer with its text, and its click handler.
  struct Row {
    const char* caption;
    CheckedEntry** entry;
    const char* text;
    CheckedEntry::EditLimit limit;
    HoverButton** button;
    QString button_text;
    void (CalTab::*handler)();
  };
  // Rows fill grid rows 0 to 3. After the loop row is 4, so the two result lines land on rows 4
  // and 5 and the plot buttons on row 6.
  const Row rows[] = {
      {"Read Timer(ms)", &rssi_read_timeout_str, DEFAULT_PERIOD_MS, nullptr, &btn_read_rssi, text_read_rssi,
       &CalTab::do_read_rssi},
      {"Read Timer(ms)", &freqoffset_read_timeout_str, DEFAULT_PERIOD_MS, nullptr, &btn_read_freq_offset,
       text_read_freqoffset, &CalTab::do_read_freq_offset},
      {"16MXtal(HEX)", &xtal16M_force_str, "", character_limit, &btn_cap_set, "Cap. Set", &CalTab::do_freq_cal_force},
      {"RF Channel", &xtal16M_ch_str, "0", ble_channel_limit, &btn_freq_cal, "16MXtal Cal.", &CalTab::do_freq_cal},
  };
  int row = 0;
  for (const Row& entry : rows) {
    _create_standard_label(grid, entry.caption, row);
    *entry.entry = create_entry(this, entry.text);
    // The period rows have no limit, so any text may be typed; period_of then decides whether it
    // is usable.
    if (entry.limit) (*entry.entry)->set_edit_limit(entry.limit);
    grid->addWidget(*entry.entry, row, 1);
    *entry.button = create_action_button(this, entry.button_text);
    connect(*entry.button, &QPushButton::clicked, this, entry.handler);
    grid->addWidget(*entry.button, row, 2);
    ++row;
  }
  // Runs after the entries exist, so the initial "100" sets each atomic.
  watch_period(rssi_read_timeout_str, rssi_period_ms_);
  watch_period(freqoffset_read_timeout_str, freqoffset_period_ms_);
  layout_result_line(grid, calibration_result_str, calibration_result_line, row++);
  layout_result_line(grid, freqoffset_result_str, freqoffset_result_line, row++);
  layout_plot_buttons(grid, row);
  finish_tab_layout(grid);
}

void CalTab::layout_result_line(QGridLayout* grid, TextVar& text, QLabel*& line, int row) {
  line = create_status_line(this, text);
  line->setFont(QFont("Arial", RESULT_POINT_SIZE));
  // The added 8 pixels keep the 11-point text from being clipped.
  line->setMinimumHeight(QFontMetrics(line->font()).height() + 8);
  grid->addWidget(line, row, 0, 1, 3);
}

void CalTab::layout_plot_buttons(QGridLayout* grid, int row) {
  const QColor dark(ColorCodes::COLOR_PRIMARY_DARK);
  const QColor over(ColorCodes::COLOR_SECONDARY);
  btn_calplot = new HoverButton(this, "Cal. Plot", dark, over);
  btn_calzero = new HoverButton(this, "Zero Cal. Data", dark, over);
  for (HoverButton* button : {btn_calplot, btn_calzero}) {
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
  }
  connect(btn_calplot, &QPushButton::clicked, this, &CalTab::do_calplot);
  connect(btn_calzero, &QPushButton::clicked, this, &CalTab::do_calzero_data);
  grid->addWidget(btn_calplot, row, 0);
  grid->addWidget(btn_calzero, row, 1);
}

void CalTab::watch_period(CheckedEntry* entry, std::atomic<int>& period) {
  // The polling thread may not read widgets: it reads the period through this atomic.
  period = period_of(entry->text());
  // The atomic is a member of this tab, and the connection is bound to this tab, so the reference
  // stays valid while the slot can fire.
  connect(entry, &QLineEdit::textChanged, this, [&period](const QString& text) { period = period_of(text); });
}

// Polling stays tied to plot visibility through `presenting`. `what` is captured as a pointer, so
// callers pass string literals. Only a BAD_PERIOD end is reported.
ReadingPoller::Job CalTab::polling_job(const plots::LivePlot& plot, const std::atomic<int>& period,
                                       const char* what) {
  ReadingPoller::Job job;
  job.presenting = [&plot] { return plot.is_presenting(); };
  job.period_ms = &period;
  job.finished = [this, what](ReadingPoller::End end) {
    if (end != ReadingPoller::End::BAD_PERIOD) return;
    const std::string text = std::string(what) + " polling stopped: the period is not a whole number of milliseconds";
    // Queued, so that refuse and its status-bar update run on the tab's thread rather than in the
    // poller's callback.
    QMetaObject::invokeMethod(this, [this, text] { refuse(shared_, text); }, Qt::QueuedConnection);
  };
  return job;
}

void CalTab::do_read_rssi() {
  // A second press while the plot presents is ignored, so at most one RSSI poller runs.
  if (!shared_.is_com_ready() || rssi_plot->is_presenting()) return;
  rssi_plot->setup_plot();
  // The engine is taken at the press. release_engine stops this poller before the engine is
  // replaced.
  app_cmds::AppShell* engine = shared_.cmd_shell.get();
  ReadingPoller::Job job = polling_job(*rssi_plot, rssi_period_ms_, "RSSI");
  job.read = reading_from(*engine, [engine] { return static_cast<int64_t>(engine->do_reportrssi()); });
  job.deliver = [this](int64_t raw) {
    // Qt owns and deletes a posted event after event() handles it.
    QCoreApplication::postEvent(this, new PlotReadingEvent(PlotReadingEvent::PLOT_RSSI, raw));
  };
  rssi_poller_.start(std::move(job));
}

void CalTab::do_read_freq_offset() {
  if (!shared_.is_com_ready() || freq_offset_plot->is_presenting()) return;
  freq_offset_plot->setup_plot();
  app_cmds::AppShell* engine = shared_.cmd_shell.get();
  // The offsets of this run belong to the polling thread alone.
  auto freqoffset = std::make_shared<std::vector<int64_t>>();
  ReadingPoller::Job job = polling_job(*freq_offset_plot, freqoffset_period_ms_, "Frequency offset");
  job.read = reading_from(*engine, [engine] { return plots::signed_freq_offset(engine->do_reportfreq()); });
  job.deliver = [this, freqoffset](int64_t offset) {
    freqoffset->push_back(offset);
    QCoreApplication::postEvent(this, new PlotReadingEvent(PlotReadingEvent::PLOT_FREQ_OFFSET, offset));
  };
  // report_bad_period copies the base handler before job.finished is overwritten, because the
  // init-capture is evaluated first. Ends other than PLOT_CLOSED go to it.
  job.finished = [this, freqoffset, report_bad_period = job.finished](ReadingPoller::End end) {
    if (end != ReadingPoller::End::PLOT_CLOSED) return report_bad_period(end);
    const auto median = plots::truncated_median(*freqoffset);
    // No median, for example when no offset was read, leaves the result line unchanged.
    if (!median) return;
    QMetaObject::invokeMethod(
        this, [this, value = *median] { freqoffset_result_str.set("Frequency Offset: =" + QString::number(value)); },
        Qt::QueuedConnection);
  };
  freqoffset_poller_.start(std::move(job));
}

void CalTab::event_handle_plot_rssi(int64_t x) {
  print_thread("Event Thread");
  rssi_plot->update(x);
}

void CalTab::event_handle_plot_freq_offset(int64_t x) {
  print_thread("Event Thread");
  freq_offset_plot->update(x);
}

// Only the two reading types are consumed; everything else goes to QWidget::event.
bool CalTab::event(QEvent* event) {
  if (event->type() == PlotReadingEvent::PLOT_RSSI) {
    event_handle_plot_rssi(static_cast<PlotReadingEvent*>(event)->x);
    return true;
  }
  if (event->type() == PlotReadingEvent::PLOT_FREQ_OFFSET) {
    event_handle_plot_freq_offset(static_cast<PlotReadingEvent*>(event)->x);
    return true;
  }
  return QWidget::event(event);
}

bool CalTab::eventFilter(QObject* watched, QEvent* event) {
  // The flag also stops a later pop-up from entering its wait. Quitting before exec would not
  // prevent a following exec.
  if (watched == window() && event->type() == QEvent::Close) {
    main_window_closing_ = true;
    if (popup_wait_) popup_wait_->quit();
  }
  // The close event is passed on, not consumed, so the window still closes.
  return QWidget::eventFilter(watched, event);
}

void CalTab::stop_polling() {
  rssi_poller_.stop();
  freqoffset_poller_.stop();
}

void CalTab::release_engine() {
  // Does nothing when neither poller runs, so no warning is logged when the port reopens while
  // idle.
  if (!rssi_poller_.running() && !freqoffset_poller_.running()) return;
  dbg_print(DbgLevel::WARN, "polling stopped: the port was opened again");
  stop_polling();
  // Closing the windows ends `presenting`. A plot without a window is skipped.
  for (plots::LivePlot* plot : live_plots())
    if (plot->window()) plot->window()->close();
}

std::array<plots::LivePlot*, 2> CalTab::live_plots() const { return {rssi_plot.get(), freq_offset_plot.get()}; }

void CalTab::do_freq_cal_force() {
  // The entry is read as hex, so "1F" sets 31. Empty or invalid text sends nothing and shows no
  // message.
  if (!shared_.is_com_ready()) return;
  const auto value = parse_hex_number(xtal16M_force_str->value());
  if (!value) return;
  shared_.cmd_shell->do_set_xtal_cap(*value);
}

void CalTab::do_freq_cal() {
  if (!shared_.is_com_ready()) return;
  const auto ch = channel_of(xtal16M_ch_str);
  if (!ch) return;
  // The pop-up's nested event loop keeps buttons live, so this handler can be re-entered during a
  // wait.
  if (calibrating_) {
    // A second search would interleave its capacitances with the first one's.
    refuse(shared_, "16MXtal Cal. is already waiting for a frequency delta");
    return;
  }
  calibrating_ = true;
  // The pop-up is shown with the probe's run number. calibrating_ is cleared only after
  // run_freq_cal returns.
  run_freq_cal(*ch, [this](const app_cmds::CapProbe& probe) { return popup_freq_offset_delta(probe.run); });
  calibrating_ = false;
}

void CalTab::run_freq_cal(int ch, const DeltaSource& ask) {
  // The engine is looked up for every call: the port may be reopened while a pop-up waits.
  shared_.cmd_shell->do_enable_tx_cw_mode(ch);
  app_cmds::XtalCapSearch search(app_cmds::chip_used);
  while (const auto probe = search.next()) {
    dbg_print(DbgLevel::TRACE, probe->announce);
    shared_.cmd_shell->do_set_xtal_cap(probe->value);
    const bool step = probe->kind == app_cmds::CapProbe::Kind::STEP;
    if (step) dbg_print(DbgLevel::TRACE, "before delta input");
    const auto delta = ask(*probe);
    if (step) dbg_print(DbgLevel::TRACE, "after delta input");
    // No answer ends the search at once with calfreqstop. This path does not call finish_freq_cal,
    // so no per-channel result is stored.
    if (!delta) {
      shared_.cmd_shell->do_calfreqstop();
      return;
    }
    search.take(*delta);
    record_answered_steps(search);
  }
  finish_freq_cal(ch, search);
}

// Each answer is kept at once, so a calibration that ends early still shows what it measured.
void CalTab::record_answered_steps(const app_cmds::XtalCapSearch& search) {
  const auto& records = search.records();
  // Record index i matches the iteration arrays' index. Records not yet set leave what an earlier
  // calibration stored there.
  for (size_t i = 0; i < records.size(); ++i) {
    if (!records[i].set) continue;
    xtal16M_cap_iteration[i] = records[i].cap;
    xtal16M_delta_iteration[i] = records[i].delta;
  }
}

// For ch 10 and best 58, the line reads "Cal. Result: Ch=2422MHz, Cap.=0x", then 58 formatted by
// hex_upper, then the final delta. Both values are also stored for channel 10 before CW is
// switched off.
void CalTab::finish_freq_cal(int ch, const app_cmds::XtalCapSearch& search) {
  const int64_t best = search.best();
  const int64_t final_delta = search.final_delta();
  dbg_print(DbgLevel::TRACE, "##Result: Delta=" + std::to_string(final_delta));
  dbg_print(DbgLevel::TRACE, "##Result Channel: " + std::to_string(ch) + ",Calibration result: " + std::to_string(best));
  calibration_result_str.set(QString::fromStdString(
      "Cal. Result: Ch=" + std::to_string(BLE_FIRST_MHZ + BLE_SPACING_MHZ * ch) + "MHz, Cap.=0x" +
      hex_upper(static_cast<uint64_t>(best), CAP_HEX_DIGITS) + ", Offset=" + std::to_string(final_delta)));
  xtal16M_cap[ch] = best;
  xtal16M_delta[ch] = final_delta;
  shared_.cmd_shell->do_enable_tx_cw_mode(CW_OFF);
}

std::optional<int64_t> CalTab::meter_reading() const {
  // The meter is shown only when a reader is set, an engine exists and that engine's port is the
  // meter's port.
  if (!frequency_meter.read_hz || !shared_.cmd_shell || shared_.cmd_shell->port != frequency_meter.port)
    return std::nullopt;
  return frequency_meter.read_hz();
}

// Repeats until an answer parses. Each pass builds a new pop-up that deletes itself on close and
// quits the wait when destroyed. Invalid text is shown as a problem in the next pop-up.
std::optional<int64_t> CalTab::popup_freq_offset_delta(int run) {
  QString problem;
  for (;;) {
    // Cleared each pass, so a pop-up closed without an answer leaves it empty, and the calibration
    // ends.
    delta_freq_str.clear();
    auto* popup = new DeltaPopup(window(), run, meter_reading());
    popup->setAttribute(Qt::WA_DeleteOnClose);
    win_delta_freq = popup;
    if (!problem.isEmpty()) popup->show_problem(problem);
    popup->on_answer = [this](const QString& text) { delta_freq_str = text; };
    QEventLoop wait;
    connect(popup, &QObject::destroyed, &wait, &QEventLoop::quit);
    popup->show();
    popup->activateWindow();
    popup->delta_freq_entry->setFocus();
    popup_wait_ = &wait;
    if (!main_window_closing_) wait.exec();
    popup_wait_ = nullptr;
    // A live pop-up after the wait means the loop was quit by the main window's close, not by the
    // pop-up's own destruction.
    if (main_window_closing_ || win_delta_freq) {
      // The main window is closing (or the application quitting): no answer will come.
      delete win_delta_freq.data();
      return std::nullopt;
    }
    if (delta_freq_str.isEmpty()) return std::nullopt;
    // "-1500" returns −1500. "12k" loops with a problem message.
    if (const auto delta = parse_whole_number(delta_freq_str.toStdString())) return delta;
    problem = "Not a signed whole number: \"" + delta_freq_str + "\"; enter the error in Hz, e.g. -1500";
    dbg_print(DbgLevel::WARN, problem.toStdString());
  }
}

void CalTab::do_calplot() {
  dbg_print(DbgLevel::TRACE, "do_calplot");
  const auto ch = channel_of(xtal16M_ch_str);
  if (!ch) {
    refuse(shared_, "Cal. Plot needs an RF Channel from 0 to 39");
    return;
  }
  // Drops plots whose window has gone, then each press adds one more window.
  std::erase_if(cal_plots, [](const auto& plot) { return plot->window() == nullptr; });
  auto plot = std::make_unique<plots::PlotChannelStat>(CAL_PLOT_TITLE, CAL_PLOT_X_LABEL, CAL_PLOT_Y_LABEL, window());
  // The channel's cap and delta arrays are passed together with the last calibration's per-step
  // arrays.
  plot->update_ch_nop(*ch, xtal16M_delta, xtal16M_cap, true, &xtal16M_cap_iteration, &xtal16M_delta_iteration);
  cal_plots.push_back(std::move(plot));
}

void CalTab::do_calzero_data() {
  dbg_print(DbgLevel::TRACE, "do_calzero_data");
  // Only the per-channel results are zeroed; the per-step iteration arrays keep their values.
  xtal16M_delta.fill(0);
  xtal16M_cap.fill(0);
}

}  // namespace guitk
