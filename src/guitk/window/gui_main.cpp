#include "guitk/window/gui_main.h"

#include <QApplication>
#include <QDir>
#include <QRegularExpression>
#include <QScrollArea>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "chip_test/chip_tc_parser.h"
#include "chipsim/chip_model.h"
#include "chipsim/sim_golden_unit.h"
#include "chipsim/virtual_chip.h"
#include "chipsim/virtual_line.h"
#include "guitk/tabs/chip_test_line_tab.h"
#include "guitk/window/gui_tk.h"
#include "guitk/tabs/interface_tab.h"
#include "guitk/window/plot_screenshots.h"
#include "guitk/window/startup_probe.h"
#include "guitk/window/sweep_screenshot.h"
#include "line/station.h"
#include "utility/dbg_print.h"
#include "utility/stop_signals.h"

namespace guitk {

namespace {

constexpr const char* SIM_PORT_DESCRIPTION = "Sondel virtual chip";
constexpr int EXIT_SUITE_FILE_ERROR = 1;
constexpr int EXIT_USAGE = 2;  // slots no station can run, as on the command line

QString file_name_for_tab(const QString& title) {
  QString name = title.toLower();
  name.replace(QRegularExpression("[^a-z0-9]+"), "_");
  name.remove(QRegularExpression("^_+|_+$"));
  return name + ".png";
}

// Grabs every tab once; a tab hidden for the current family is grabbed under the first
// platform that shows it, and the platform chosen at start is restored afterwards.
void save_tab_screenshots(GuiTk& gui, const QString& directory) {
  QDir().mkpath(directory);
  const int start_platform = gui.tab_if->platform_position();
  std::vector<bool> saved(gui.tabCtrl->count(), false);
  std::vector<int> platforms{start_platform};
  for (int position = 0; position < static_cast<int>(chip_families().size()); ++position)
    if (position != start_platform) platforms.push_back(position);
  for (int platform : platforms) {
    if (platform != gui.tab_if->platform_position()) gui.tab_if->choose_platform(platform);
    for (int index = 0; index < gui.tabCtrl->count(); ++index) {
      if (saved[index] || !gui.tabCtrl->isTabVisible(index)) continue;
      gui.tabCtrl->setCurrentIndex(index);
      QApplication::processEvents();
      const QString path = QDir(directory).filePath(file_name_for_tab(gui.tabCtrl->tabText(index)));
      saved[index] = gui.grab().save(path);
      std::cout << (saved[index] ? "saved " : "could not save ") << path.toStdString() << std::endl;
    }
  }
  gui.tab_if->choose_platform(start_platform);
}

}  // namespace

// The virtual chip trims its crystal the way the chosen family does, and its meter reading is
// offered beside the calibration pop-up's entry.
void attach_virtual_chip(GuiTk& gui, chipsim::VirtualChip& chip) {
  gui.register_chip_change_callback([&chip](ChipFamily family) { chip.model().set_family(family); });
  gui.frequency_meter = {chip.port_path(), [&chip] { return static_cast<int64_t>(chip.model().meter_reading_hz()); }};
}

namespace {

// Runs one cycle on every slot and saves the page with its outcomes.
void save_line_screenshot(GuiTk& gui, const QString& path) {
  ChipTestLineTab* page = gui.tab_chip_test_line;
  if (!page) {
    dbg_print(DbgLevel::ERROR, std::string(ENV_LINE_SCREENSHOT) + " needs a chip test with several slots");
    gui.close();
    return;
  }
  gui.tabCtrl->setCurrentWidget(page);
  // As large as every column needs, as a user enlarges the window to see the whole line.
  QApplication::processEvents();
  if (auto* columns = page->findChild<QScrollArea*>()) {
    const QSize hidden = columns->widget()->sizeHint() - columns->viewport()->size();
    gui.resize(gui.size() + hidden.expandedTo(QSize(0, 0)));
  }
  page->on_all_idle = [&gui, path] {
    QApplication::processEvents();
    const bool saved = gui.grab().save(path);
    std::cout << (saved ? "saved " : "could not save ") << path.toStdString() << std::endl;
    gui.close();
  };
  page->start_all();
}

void install_unattended_hooks(GuiTk& gui) {
  if (const char* line_shot = std::getenv(ENV_LINE_SCREENSHOT); line_shot && *line_shot) {
    when_shown_and_idle(&gui, [&gui, path = QString(line_shot)] { save_line_screenshot(gui, path); });
    return;
  }
  const char* screenshots = std::getenv(ENV_SCREENSHOTS);
  const char* idle_report = std::getenv(ENV_IDLE_REPORT);
  if (screenshots && *screenshots) {
    when_shown_and_idle(&gui, [&gui, directory = QString(screenshots)] {
      save_tab_screenshots(gui, directory);
      save_plot_screenshots(gui, directory);
      if (gui.sim_golden_port) save_sweep_screenshot(gui, directory);
      gui.close();
    });
  } else if (idle_report && *idle_report) {
    when_shown_and_idle(&gui, [&gui] {
      std::cout << "sondel-gui-idle rss_kb=" << resident_kib() << std::endl;
      gui.close();
    });
  }
}

std::unique_ptr<chipsim::VirtualChip> start_virtual_chip(const std::string& link_path) {
  chipsim::ChipConfig config;
  config.link_path = link_path;
  try {
    auto chip = std::make_unique<chipsim::VirtualChip>(config);
    chip->start();
    return chip;
  } catch (const std::exception& error) {
    dbg_print(DbgLevel::ERROR, std::string("virtual chip not started: ") + error.what());
    return nullptr;
  }
}

// The virtual line of `--sim N`, with the slot faults the environment asks for.
std::unique_ptr<chipsim::VirtualLine> start_virtual_line(int count) {
  std::string error;
  auto faults = chipsim::slot_faults_from_environment(&error);
  if (!faults) dbg_print(DbgLevel::ERROR, error + "; no faults used");
  return std::make_unique<chipsim::VirtualLine>(count, faults.value_or(std::vector<chipsim::SlotFault>{}));
}

}  // namespace
}  // namespace guitk

namespace {

constexpr int EXIT_NO_DISPLAY = 1;

// Qt aborts the program when its platform finds no display. The case it does not see coming on
// Linux, the X11 platform (the default) with no DISPLAY, is told in one line instead.
std::optional<std::string> missing_display() {
#ifdef __linux__
  const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
  const bool x11 = platform == "xcb" || (platform.isEmpty() && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
  if (x11 && qEnvironmentVariableIsEmpty("DISPLAY"))
    return "no display for the window (DISPLAY is not set): run it in a desktop session or under xvfb-run -a, "
           "or with QT_QPA_PLATFORM=offscreen to run it with nothing shown";
#endif
  return std::nullopt;
}

}  // namespace

int run_gui(int& argc, char** argv, const GuiLaunch& launch) {
  if (const auto problem = missing_display()) {
    dbg_print(DbgLevel::ERROR, *problem);
    return EXIT_NO_DISPLAY;
  }
  // The line page runs the slots the headless line would: the same check refuses them.
  const bool line_page = launch.sim_count > 1 || !launch.slot_ports.empty();
  if (auto problem = line_page ? line::check_slots(launch.slot_ports, launch.sim_count) : std::nullopt) {
    dbg_print(DbgLevel::ERROR, *problem);
    return guitk::EXIT_USAGE;
  }
  // Listing the serial ports is slow: it runs while the application and the window are built.
  auto port_scan = std::make_shared<PortScan>();
  QApplication app(argc, argv);
  // Told to end by a signal, the window closes as by its close button: its virtual chips' links go.
  StopSignals stop_signals;
  const std::stop_callback on_signal(stop_signals.token(), [&app] {
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  // Declared before the window so the chips outlive the engines that talk to them.
  std::unique_ptr<chipsim::VirtualChip> chip =
      launch.sim && launch.sim_count <= 1 ? guitk::start_virtual_chip(launch.sim_link_path) : nullptr;
  std::unique_ptr<chipsim::SimGoldenUnit> golden = chip ? std::make_unique<chipsim::SimGoldenUnit>(*chip) : nullptr;
  std::unique_ptr<chipsim::VirtualLine> virtual_line = launch.sim_count > 1 ? guitk::start_virtual_line(launch.sim_count) : nullptr;
  guitk::GuiTk gui;
  if (golden) gui.sim_golden_port = [&golden] { return golden->port_path(); };
  gui.set_initial_port_scan(port_scan);
  if (chip) {
    gui.pin_port({chip->port_path(), guitk::SIM_PORT_DESCRIPTION});
    guitk::attach_virtual_chip(gui, *chip);
  }
  if (!launch.chip_test_xml.empty()) gui.chip_test_xml = launch.chip_test_xml;
  gui.chip_test_slots = virtual_line ? virtual_line->ports() : launch.slot_ports;
  if (launch.eng_mode) guitk::QUORVEL_ENG_MODE = true;
  guitk::install_unattended_hooks(gui);
  try {
    gui.mainloop();
  } catch (const chip_test::SuiteFileError& error) {
    // Raised by the start sequence, before the window handles any event.
    dbg_print(DbgLevel::ERROR, error.what());
    return guitk::EXIT_SUITE_FILE_ERROR;
  }
  return stop_signals.signal() ? StopSignals::exit_status(stop_signals.signal()) : 0;
}
