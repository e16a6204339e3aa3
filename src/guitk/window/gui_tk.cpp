/*
 * Builds and runs the main window. The constructor places it and sets up a status bar that shows
 * only while it holds a message. start() reads the .ini settings, creates the tabs in order,
 * applies the current chip family and shows the window. The Interface and chip test pages are
 * built at once; the other tabs go in empty through LazyPages and are built when first shown. A
 * platform change on the Interface tab sets app_cmds::chip_used, runs the registered chip change
 * callbacks and shows or hides the family tabs. Closing ends the threads that use the shared
 * engine before the application quits.
 */
#include "guitk/window/gui_tk.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QStatusBar>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <thread>

#include "chip_test/suite_loading.h"
#include "line/headless_line.h"
#include "guitk/tabs/chip_test_line_tab.h"
#include "guitk/tabs/chip_test_tab.h"
#include "guitk/tabs/cs_fcc_tab.h"
#include "guitk/tabs/cte_tab.h"
#include "guitk/widgets/focus_follows_mouse.h"
#include "guitk/tabs/interface_tab.h"
#include "guitk/tabs/radio_test_tab.h"
#include "guitk/tabs/reg_rw_tab.h"
#include "guitk/tabs/sweep_tab.h"
#include "guitk/window/window_accessibility.h"
#include "guitk/window/window_art.h"
#include "guitk/tabs/xtal32k_tab.h"
#include "guitk/window/lazy_pages.h"
#include "utility/dbg_print.h"

namespace guitk {

namespace {

// Pixels from the top of the screen; the window is centred horizontally, so a 1920-pixel screen
// and a width of 1000 give x = 460.
constexpr int WINDOW_TOP = 10;

// Ends the background threads that use the window's engine. Nothing waits for the chip's
// answers any more, so a thread waiting on a silent chip sees its stop at once and the joins
// are short.
void end_threads(GuiTk& window) {
  if (const auto engine = window.shared().engine_for_worker()) engine->worker().end_waits("the window is closing");
  // Each tab pointer is checked because the destructor can run on a window whose start() never
  // created that tab.
  if (window.tab_cs_fcc) window.tab_cs_fcc->end_workers();
  if (window.tab_cal) window.tab_cal->stop_polling();
  if (window.tab_sweep) window.tab_sweep->end_sweep();
}

}  // namespace

GuiTk::GuiTk(GuiTimings timings) : shared_(std::move(timings)) {
  setWindowTitle(window_title(""));
  setWindowIcon(load_window_icon());
  resize(w, h);
  const QScreen* screen = QGuiApplication::primaryScreen();
  // With no primary screen the width counts as 0 and the window's left edge goes to -w/2.
  const int screen_width = screen ? screen->geometry().width() : 0;
  move(screen_width / 2 - w / 2, WINDOW_TOP);

  expose_windows_to_accessibility();
  tabCtrl = new QTabWidget(this);
  setCentralWidget(tabCtrl);
  lazy_pages_ = new LazyPages(tabCtrl);
  // A page just built may have raised the notebook's minimum height, so the room for messages is
  // worked out again.
  lazy_pages_->on_built = [this] { leave_room_for_messages(); };
  // The status bar shows only while it holds a message; see leave_room_for_messages.
  QStatusBar* messages = statusBar();
  messages->hide();
  // The bar hides again when its message is cleared or times out, since messageChanged then
  // carries an empty text.
  connect(messages, &QStatusBar::messageChanged, messages,
          [messages](const QString& text) { messages->setVisible(!text.isEmpty()); });
  // Seconds to rounded milliseconds: 2.5 s gives 2500 ms, after which the message clears and the
  // bar hides.
  const int message_ms = static_cast<int>(std::lround(shared_.timings.status_message_s * 1000));
  // report_failure calls this hook; until it is set, failures are only logged.
  shared_.show_failure = [messages, message_ms](const QString& text) { messages->showMessage(text, message_ms); };
  std::cout << "Main Thread " << std::this_thread::get_id() << std::endl;
}

// The channel-sounding workers and the polling threads use the engine this window owns, which
// goes before the tabs do: they end first.
GuiTk::~GuiTk() { end_threads(*this); }

void GuiTk::pin_port(PortEntry port) { pinned_ports_.push_back(std::move(port)); }

int GuiTk::mainloop() {
  start();
  return QApplication::exec();
}

// The order matters: ini_section must exist before the Interface tab reads it, tab_dtm before the
// CTE tab is handed to it, the callbacks before the first notify, every family tab before
// enable_family_tabs dereferences them, and tab_if and tab_dtm before the chip test page uses
// them.
void GuiTk::start() {
  load_ini_config();
  layout_tabif();
  layout_tabdtm();
  layout_tab_cs_fcc();
  layout_tabCal();
  layout_tabCTE();
  layout_tabCal32k();
  layout_tab_sweep();
  setup_chip_change_callbacks();
  _notify_chip_change(app_cmds::chip_used);
  enable_family_tabs();
  // Outside engineering mode tab_reg stays null.
  if (QUORVEL_ENG_MODE) layout_tabreg();
  load_chip_test_xml();
  new FocusFollowsMouse(this);
  leave_room_for_messages();
  show();
}

// The tabs may give up the status bar's height while it shows a message, so a message never
// grows the window beyond what its pages need without one.
void GuiTk::leave_room_for_messages() {
  const int pages = tabCtrl->minimumSizeHint().height();
  // For example, pages needing 500 pixels and a 20-pixel status bar give the notebook a minimum of
  // 480; the result never goes below 0.
  tabCtrl->setMinimumHeight(std::max(0, pages - statusBar()->sizeHint().height()));
}

void GuiTk::load_ini_config() {
  const SettingsRead read = read_settings_file(resource_path(INI_FILE).toStdString(), INI_SECTION);
  // A file that cannot be read is shown to the user; a lesser problem is only logged as a warning.
  if (read.unreadable) shared_.report_failure(QString::fromStdString(read.problem));
  else if (!read.problem.empty()) dbg_print(DbgLevel::WARN, read.problem);
  // Left empty when the file or its section is missing; the Interface tab gets it either way.
  ini_section = read.section;
  if (ini_section)
    dbg_print(DbgLevel::TRACE, std::string("find and load .ini(") + INI_FILE + ")");
  else
    dbg_print(DbgLevel::WARN, std::string("not find .ini(") + INI_FILE + ") file or                 section name(" +
                                  INI_SECTION + ")");
}

void GuiTk::add_tab(QWidget* page, const char* title) { tabCtrl->addTab(page, title); }

void GuiTk::add_lazy_tab(QWidget* page, const char* title, std::function<void()> build) {
  lazy_pages_->add(page, title, std::move(build));
}

void GuiTk::build_tab(QWidget* page) { lazy_pages_->build(page); }

void GuiTk::build_all_tabs() { lazy_pages_->build_all(); }

bool GuiTk::tab_built(const QWidget* page) const { return lazy_pages_->built(page); }

void GuiTk::set_tab_shown(QWidget* page, bool shown) { tabCtrl->setTabVisible(tabCtrl->indexOf(page), shown); }

bool GuiTk::tab_shown(const QWidget* page) const {
  const int index = tabCtrl->indexOf(const_cast<QWidget*>(page));
  // A page not in the notebook has index -1 and counts as not shown.
  return index >= 0 && tabCtrl->isTabVisible(index);
}

void GuiTk::layout_tabif() {
  // The pinned ports, port source and initial scan are handed over here, so they must be set
  // before start().
  tab_if = new InterfaceTab(shared_, this, pinned_ports_, port_source_, initial_scan_);
  tab_if->on_platform_change = [this] { change_platform(); };
  tab_if->layout_tabif(ini_section);
  add_tab(tab_if, InterfaceTab::TITLE);
}

// The tabs after the first take their place at once and are built when first shown; a tab
// built late takes the chip family chosen by then, as the chip change callbacks would have set.
void GuiTk::layout_tabdtm() {
  tab_dtm = new RadioTestTab(shared_);
  add_lazy_tab(tab_dtm, RadioTestTab::TITLE, [this] {
    tab_dtm->layout_tabdtm();
    tab_dtm->update_radio_test_txpower(app_cmds::chip_used);
  });
}

void GuiTk::layout_tab_cs_fcc() {
  tab_cs_fcc = new CsFccTab(shared_);
  add_lazy_tab(tab_cs_fcc, CsFccTab::TITLE, [this] {
    tab_cs_fcc->layout_tab_cs_fcc();
    tab_cs_fcc->update_cs_fcc_txpower(app_cmds::chip_used);
  });
}

void GuiTk::layout_tabCal() {
  tab_cal = new CalTab(shared_);
  // The meter must be set before start(): it is handed over when the tab is created, not when it
  // is built.
  tab_cal->frequency_meter = frequency_meter;
  add_lazy_tab(tab_cal, CalTab::TITLE, [this] { tab_cal->layout_tabCal(); });
}

void GuiTk::layout_tabCTE() {
  tab_cte = new CteTab;
  add_lazy_tab(tab_cte, CteTab::TITLE, [this] { tab_cte->layout_tabCTE(); });
  // Needs tab_dtm, so layout_tabdtm must run first.
  tab_dtm->set_cte_tab(tab_cte);
}

void GuiTk::layout_tabCal32k() {
  tab_cal32k = new Xtal32kTab(shared_);
  add_lazy_tab(tab_cal32k, Xtal32kTab::TITLE, [this] {
    tab_cal32k->layout_tabCal32k();
    // enable_tabCal32k refreshes only built tabs, so a tab built late gets its pins here.
    if (Xtal32kTab::shown_for(app_cmds::chip_used)) tab_cal32k->refresh_pins(app_cmds::chip_used);
  });
}

void GuiTk::layout_tab_sweep() {
  tab_sweep = new SweepTab(shared_);
  add_lazy_tab(tab_sweep, SweepTab::TITLE, [this] {
    tab_sweep->layout_tab_sweep();
    // Read when the Sweep tab is first built, so the entry may set it any time before then.
    if (sim_golden_port) tab_sweep->offer_sim_golden(sim_golden_port);
  });
}

void GuiTk::layout_tabreg() {
  tab_reg = new RegRwTab(shared_);
  add_lazy_tab(tab_reg, RegRwTab::TITLE, [this] { tab_reg->layout_tabreg(); });
}

void GuiTk::load_chip_test_xml() {
  // With no suite file named, no chip test page is added.
  if (chip_test_xml.empty()) return;
  std::optional<chip_test::TestSuiteParser> suite = chip_test::load_chip_test_suite(chip_test_xml, &std::cout);
  // A suite that did not load adds no page.
  if (!suite) return;
  const ChipFamily family = chip_test::chip_family_for_platform(suite->platform());
  // More than one slot gives the line page; zero or one gives the single-chip page.
  if (chip_test_slots.size() > 1) {
    load_chip_test_line(std::move(*suite), family);
    return;
  }
  tab_chip_test = new ChipTestTab(shared_, tab_dtm, std::move(*suite));
  tab_chip_test->handle_harnel_util_prepare();
  // The Interface tab is set to the suite's platform before the page is laid out.
  tab_if->choose_platform(static_cast<int>(family));
  tab_chip_test->layout_tabChipTest();
  add_tab(tab_chip_test, ChipTestTab::TITLE);
}

void GuiTk::load_chip_test_line(chip_test::TestSuiteParser suite, ChipFamily family) {
  // An absolute chip_test_xml replaces the current directory here, as std::filesystem's operator/
  // keeps the right-hand absolute path.
  line::LineSettings settings{std::move(suite), line::SuiteIdentity::of(std::filesystem::current_path() / chip_test_xml)};
  settings.utility = chip_test::HarnelCommand::from_environment();
  settings.chip_test = line::timings_from_environment(shared_.timings.chip_test);
  settings.transport = shared_.timings.transport;
  settings.engine = shared_.timings.engine;
  tab_chip_test_line = new ChipTestLineTab(std::move(settings), chip_test_slots);
  tab_if->choose_platform(static_cast<int>(family));
  tab_chip_test_line->layout_tabChipTest();
  tab_chip_test_line->prepare();
  add_tab(tab_chip_test_line, ChipTestLineTab::TITLE);
}

void GuiTk::change_platform() {
  // The platform's position in the Interface tab's list is taken as the ChipFamily value, so both
  // orders must match.
  app_cmds::chip_used = static_cast<ChipFamily>(tab_if->platform_position());
  // With no engine open there are no argument parsers to rebuild.
  if (shared_.cmd_shell) shared_.cmd_shell->build_argparsers();
  _notify_chip_change(app_cmds::chip_used);
  enable_family_tabs();
}

void GuiTk::register_chip_change_callback(ChipChangeCallback callback) {
  chip_change_callbacks.push_back(std::move(callback));
}

void GuiTk::_notify_chip_change(ChipFamily chip_family) {
  // Callbacks run in registration order; one that throws a std::exception is logged and the rest
  // still run, while other exception types propagate.
  for (const ChipChangeCallback& callback : chip_change_callbacks) {
    try {
      callback(chip_family);
    } catch (const std::exception& error) {
      dbg_print(DbgLevel::ERROR, std::string("Error in chip change callback: ") + error.what());
    }
  }
}

void GuiTk::setup_chip_change_callbacks() {
  register_chip_change_callback([this](ChipFamily family) { tab_dtm->update_radio_test_txpower(family); });
  // Goes through update_cs_fcc_txpower, which skips a tab_cs_fcc that is still null.
  register_chip_change_callback([this](ChipFamily family) { update_cs_fcc_txpower(family); });
}

void GuiTk::update_cs_fcc_txpower(ChipFamily chip_family) {
  if (tab_cs_fcc) tab_cs_fcc->update_cs_fcc_txpower(chip_family);
}

void GuiTk::enable_tab_cs_fcc() {
  const bool shown = CsFccTab::shown_for(app_cmds::chip_used);
  if (!shown) tab_cs_fcc->stop_running_workers();  // their stop buttons hide with the tab
  set_tab_shown(tab_cs_fcc, shown);
}

void GuiTk::enable_tabCTE() { set_tab_shown(tab_cte, CteTab::shown_for(app_cmds::chip_used)); }

void GuiTk::enable_tabCal32k() {
  const bool shown = Xtal32kTab::shown_for(app_cmds::chip_used);
  // Only a built tab has pins to refresh; an unbuilt one refreshes them in its build.
  if (shown && tab_built(tab_cal32k)) tab_cal32k->refresh_pins(app_cmds::chip_used);
  set_tab_shown(tab_cal32k, shown);
}

void GuiTk::enable_family_tabs() {
  enable_tab_cs_fcc();
  enable_tabCTE();
  enable_tabCal32k();
}

void GuiTk::handle_close_cleanup() {
  // Guards against running twice, from closeEvent and from any other caller.
  if (closing_) return;
  closing_ = true;
  std::cout << "Window is closing" << std::endl;
  end_threads(*this);  // they would otherwise outlive the window
  // Ends the exec() that mainloop is waiting in.
  QCoreApplication::quit();
}

void GuiTk::closeEvent(QCloseEvent* event) {
  handle_close_cleanup();
  event->accept();
}

}  // namespace guitk
