/*
 * Sets up each GUI test with one shared QApplication, cleared module globals and environment
 * settings, a temporary working directory, and a debug listener that keeps every message for later
 * queries. start_window builds a GuiTk with shortened timings, pins the virtual chip's port first
 * when asked, and hands the window the fixture's initial_scan and chip-test fields. start_open
 * also makes a chip, writes a settings file naming the family, and opens the port. TearDown
 * destroys the window before the chip, then restores the directory and the globals. The helpers
 * drive widgets as a user would and read the chip's journal of received commands.
 */
#include "gui_fixture.h"

#include "support/sondel_environment.h"

#include <QApplication>
#include <QTest>
#include <fstream>
#include <sstream>

#include "guitk/widgets/checked_entry.h"
#include "guitk/tabs/interface_tab.h"
#include "support/sim_fixture.h"

namespace {

// One application for the whole test program, on the offscreen platform unless told otherwise.
void ensure_application() {
  // Later fixtures reuse the application the first one built, since Qt allows only one
  // QApplication per process.
  if (QApplication::instance()) return;
  // A platform already set in the environment is kept; otherwise the window renders offscreen and
  // needs no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps references to argc and argv for its whole lifetime, so they are static
  // rather than locals.
  static int argc = 1;
  static char name[] = "test_guitk";
  static char* argv[] = {name, nullptr};
  // The application is never deleted here; it lives until the process exits.
  new QApplication(argc, argv);
}

// Puts the globals that the window and command code read back to their defaults, so a test that
// changed the chip family, the test-command versions or engineering mode leaves nothing to the
// next test.
void reset_module_state() {
  app_cmds::chip_used = ChipFamily::UNKNOWN;
  app_cmds::tx_test_ver = HciTestCmdVer::V2;
  app_cmds::rx_test_ver = HciTestCmdVer::V2;
  guitk::QUORVEL_ENG_MODE = false;
}

}  // namespace

// Shrinks every wait the window would make, so tests run in milliseconds; the transport and engine
// parts come from SimFixture's short timings.
guitk::GuiTimings GuiFixture::short_timings() {
  guitk::GuiTimings timings;
  timings.transport = SimFixture::short_transport_timings();
  timings.engine = SimFixture::short_engine_timings();
  timings.reset_unsync_wait_s = 0.01;
  timings.chip_test.wait = [](double) {};  // the chip test's fixed waits pass at once
  return timings;
}

// Order matters: the environment is cleared and the application exists before any settings are
// read, and the current directory moves into the temporary one so relative files, the settings
// file included, land there.
void GuiFixture::SetUp() {
  clear_sondel_environment();  // a SONDEL_ setting of the shell that runs the tests changes nothing here
  ensure_application();
  reset_module_state();
  // The test stops if the temporary directory could not be made, rather than writing into the real
  // working directory.
  ASSERT_TRUE(work_dir_.isValid());
  previous_dir_ = QDir::currentPath();
  QDir::setCurrent(work_dir_.path());
  // The listener may be called from threads other than the test's, so each append takes the same
  // mutex that lines_at and clear_lines take.
  listener_ = dbg::add_listener([this](int level, const std::string& msg) {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, msg});
  });
}

// The window goes first so its engine and polling stop before the chip they talk to is destroyed.
void GuiFixture::TearDown() {
  gui.reset();
  chip.reset();
  dbg::remove_listener(listener_);
  QDir::setCurrent(previous_dir_);
  reset_module_state();
}

// Any earlier window is destroyed before the new one is built. An existing chip is reused rather
// than restarted, so the chip that start_open made with its config survives.
guitk::GuiTk& GuiFixture::start_window(bool with_chip, std::vector<PortEntry> fake_ports) {
  gui.reset();
  gui = std::make_unique<guitk::GuiTk>(short_timings());
  if (with_chip) {
    if (!chip) {
      chip = std::make_unique<chipsim::VirtualChip>();
      chip->start();
    }
    // Pinned, the chip's port heads the list even though the port source below returns only
    // fake_ports, which is empty by default.
    gui->pin_port({chip->port_path(), "Sondel virtual chip"});
  }
  // The lambda holds its own copy of fake_ports, so the list outlives this call.
  gui->set_port_source([fake_ports] { return fake_ports; });
  // A null initial_scan leaves the window's own first scan in place.
  if (initial_scan) gui->set_initial_port_scan(initial_scan);
  gui->chip_test_xml = chip_test_xml;
  gui->chip_test_slots = chip_test_slots;
  gui->start();
  QApplication::setActiveWindow(gui.get());
  return *gui;
}

// The settings file has to exist before start_window, because it names the platform as the
// family's enum value written as an integer.
guitk::GuiTk& GuiFixture::start_open(ChipFamily family, chipsim::ChipConfig config) {
  gui.reset();  // the engine goes before the chip it talks to
  // A fresh chip on every call, so that config applies; start_window then finds chip set and only
  // pins its port.
  chip = std::make_unique<chipsim::VirtualChip>(config);
  chip->start();
  write_file(guitk::INI_FILE, "[uartsave]\nplatform = " + std::to_string(static_cast<int>(family)) + "\n");
  start_window();
  open_port();
  // The journal and captured lines are emptied so a test sees only what its own actions cause, not
  // the open sequence.
  clear_journal();
  clear_lines();
  return *gui;
}

void GuiFixture::open_port() {
  // If the ASSERT below fails it returns only from this helper, and the calling test goes on.
  QTest::mouseClick(gui->tab_if->btn_open_com, Qt::LeftButton);
  ASSERT_TRUE(gui->is_com_ready());
}

void GuiFixture::write_file(const std::string& name, const std::string& content) const {
  // Relative names resolve inside the temporary directory set in SetUp; binary mode writes '\n'
  // unchanged on every platform.
  std::ofstream(name, std::ios::binary) << content;
}

std::string GuiFixture::read_file(const std::string& name) const {
  // A file that cannot be opened yields an empty string.
  std::ifstream in(name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// setCurrentIndex alone does not emit activated, which Qt sends only for a user's pick; emitting
// it runs the handlers that a real pick would run.
void GuiFixture::choose(QComboBox* list, int index) {
  list->setCurrentIndex(index);
  emit list->activated(index);
}

void GuiFixture::choose_text(QComboBox* list, const QString& text) {
  const int index = list->findText(text);
  // A missing entry fails the test here, and the message names the text that was looked for.
  ASSERT_GE(index, 0) << text.toStdString();
  choose(list, index);
}

// The old text is selected and deleted first so the typed text replaces it, and Enter and Leave
// events are sent around the typing as if the pointer passed over the entry.
void GuiFixture::type_and_leave(guitk::CheckedEntry* entry, const QString& text) {
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(entry, &enter);
  entry->selectAll();
  entry->del();
  QTest::keyClicks(entry, text);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(entry, &leave);
}

// The list's index is taken to equal the family's enum value.
void GuiFixture::choose_platform(ChipFamily family) { choose(gui->tab_if->combo_platform, static_cast<int>(family)); }

bool GuiFixture::has_line(DbgLevel level, const std::string& msg) const {
  for (const auto& text : lines_at(level))
    if (text == msg) return true;
  return false;
}

// Levels are compared as integers because the listener stores them that way; messages keep their
// arrival order.
std::vector<std::string> GuiFixture::lines_at(DbgLevel level) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> found;
  for (const Line& line : lines_)
    if (line.level == static_cast<int>(level)) found.push_back(line.msg);
  return found;
}

void GuiFixture::clear_lines() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

// Needs a chip, because chip is dereferenced here.
std::vector<uint16_t> GuiFixture::journal_opcodes() const {
  std::vector<uint16_t> opcodes;
  for (const auto& entry : chip->journal()) opcodes.push_back(entry.opcode);
  return opcodes;
}
