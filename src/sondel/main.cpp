// Entry: chooses the window, the interactive shell or one shell command from the command line.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app_cmds/app_shell.h"
#include "app_cmds/option_parser.h"
#include "chipsim/sim_golden_unit.h"
#include "chipsim/virtual_chip.h"
#include "co_hci/hci_errors.h"
#include "io_inf/btsnoop_writer.h"
#include "quorvel_hw/co_bt_defines.h"
#include "ui_res/version.h"
#include "utility/dbg_print.h"
#ifdef SONDEL_HAVE_GUI
#include "guitk/gui_main.h"
#endif

namespace {

constexpr int EXIT_MISSING_PORT = 255;  // -1 as an eight-bit exit status
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_FAILURE_STATUS = 1;
constexpr const char* DEFAULT_BAUD = "460800";

std::string description() { return std::string("Sondel , ver: ") + TOOL_VERSION; }

OptionParser build_parser() {
  OptionParser parser("sondel", description());
  parser.add_text("--port", "COM port to use (i.e. COM1)")
      .add_text("--baud", "baud rate (i.e 460800)")
      .add_text("--ex", "Run shell command and exit")
      .add_flag("--gui", "Run GUI mode")
      .add_flag("--eng", "Eng. mode")
      .add_text("--chip_test_xml", "chip test xml file")
      .add_flag("--sim", "use the built-in virtual chip as the port")
      .add_text("--platform", "chip family for the shell: a platform label (QV-A, QV-C, QV-D, QV-E) or a family name (VALLEN, MORVA, MORVA_20, TIBRO_1X, LUNDRA)")
      .add_text("--btsnoop", "write every HCI packet to this btsnoop capture file")
      .add_flag("--strict",
                "with --ex: exit with status 1 when the command failed (refused by its options, the test "
                "state or the chip, or an exchange failed)");
  return parser;
}

// The in-process virtual chip, stopped at exit so its port link does not outlive the process.
chipsim::VirtualChip* running_chip = nullptr;
// Its port is closed before the chip stops, so the chip's going is not reported as a read failure.
app_cmds::AppShell* running_shell = nullptr;
// The second virtual chip a sweep takes as its golden unit with --sim; it starts only then.
chipsim::SimGoldenUnit* running_golden = nullptr;

// Ends the process at once: the transport's threads are background threads and the port is
// left to the operating system to close.
[[noreturn]] void finish(int status) {
  if (running_chip) {
    if (running_shell) running_shell->if_close();
    if (running_golden) running_golden->stop();
    running_chip->stop();
  }
  std::cout.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

// Splits at runs of white space and joins with single blanks.
std::string normalise_command(const std::string& text) {
  std::istringstream words(text);
  std::string word, line;
  while (words >> word) line += (line.empty() ? "" : " ") + word;
  return line;
}

[[noreturn]] void run_gui_mode(int& argc, char** argv, const ParsedArgs& args) {
#ifdef SONDEL_HAVE_GUI
  GuiLaunch launch;
  launch.chip_test_xml = args.text("--chip_test_xml").value_or("");
  launch.eng_mode = args.flag("--eng");
  launch.sim = args.flag("--sim");
  finish(run_gui(argc, argv, launch));
#else
  (void)argc, (void)argv, (void)args;
  dbg_print(DbgLevel::ERROR, "this build has no window; rebuild with the Qt Widgets packages installed");
  finish(EXIT_FAILURE_STATUS);
#endif
}

[[noreturn]] void run_shell_mode(const ParsedArgs& args) {
  if (auto platform = args.text("--platform")) {
    auto family = chip_family_from_text(*platform);
    if (!family) {
      dbg_print(DbgLevel::ERROR, "unknown platform '" + *platform + "'; accepted: " + chip_family_choices());
      finish(EXIT_USAGE);
    }
    app_cmds::chip_used = *family;
  }
  std::shared_ptr<BtsnoopWriter> capture;
  if (auto path = args.text("--btsnoop")) {
    try {
      capture = BtsnoopWriter::create(*path);
    } catch (const std::exception& e) {
      dbg_print(DbgLevel::ERROR, e.what());
      finish(EXIT_FAILURE_STATUS);
    }
  }
  std::unique_ptr<chipsim::VirtualChip> chip;
  std::string port = args.text("--port").value_or("");
  if (args.flag("--sim")) {
    chip = std::make_unique<chipsim::VirtualChip>();
    chip->start();
    running_chip = chip.get();
    port = chip->port_path();
  }
  const std::string baud = args.text("--baud").value_or(DEFAULT_BAUD);
  dbg_print(DbgLevel::TRACE, "============= " + description() + " ============");
  dbg_print(DbgLevel::TRACE, "port: " + port + ", baud: " + baud);

  std::unique_ptr<app_cmds::AppShell> shell;
  try {
    shell = std::make_unique<app_cmds::AppShell>(port, baud, true);
  } catch (const SerialError& e) {
    dbg_print(DbgLevel::ERROR, "Cannot open " + port + ": " + e.what());
    finish(EXIT_FAILURE_STATUS);
  } catch (const std::exception& e) {
    dbg_print(DbgLevel::ERROR, e.what());
    finish(EXIT_FAILURE_STATUS);
  }
  if (capture) shell->worker().set_btsnoop(capture);
  running_shell = shell.get();
  std::unique_ptr<chipsim::SimGoldenUnit> golden;
  if (chip) {
    golden = std::make_unique<chipsim::SimGoldenUnit>(*chip);
    running_golden = golden.get();
    shell->sim_golden_port = [&golden] { return golden->port_path(); };
  }

  if (auto command = args.text("--ex")) {
    shell->force = true;
    bool succeeded = false;
    try {
      succeeded = shell->run_line(normalise_command(*command));
    } catch (const std::exception& e) {
      dbg_print(DbgLevel::ERROR, e.what());
      finish(EXIT_FAILURE_STATUS);
    }
    finish(args.flag("--strict") && !succeeded ? EXIT_FAILURE_STATUS : 0);
  }
  try {
    shell->cmdloop();
  } catch (...) {
    // An error that escapes the shell ends it quietly.
  }
  finish(0);
}

}  // namespace

int main(int argc, char** argv) {
  const OptionParser parser = build_parser();
  std::vector<std::string> words(argv + 1, argv + argc);
  std::string error;
  std::optional<ParsedArgs> args = parser.parse(words, &error);
  if (!args) {
    if (error.empty()) {  // -h / --help
      std::cout << parser.help_text();
      finish(0);
    }
    std::cerr << parser.usage_line() << "\n" << parser.prog() << ": error: " << error << "\n";
    finish(EXIT_USAGE);
  }
  if (args->flag("--gui")) run_gui_mode(argc, argv, *args);
  if (!args->text("--port") && !args->flag("--sim")) {
    dbg_print(DbgLevel::ERROR, "missing port");
    std::cout << parser.help_text();
    finish(EXIT_MISSING_PORT);
  }
  run_shell_mode(*args);
}
