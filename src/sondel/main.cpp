// Entry: chooses the window, the interactive shell or one shell command from the command line.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app_cmds/app_shell.h"
#include "app_cmds/channel_sweep.h"
#include "app_cmds/one_shot_report.h"
#include "app_cmds/option_parser.h"
#include "chipsim/sim_golden_unit.h"
#include "chipsim/virtual_chip.h"
#include "chipsim/virtual_line.h"
#include "chip_test/serial_number.h"
#include "chip_test/suite_loading.h"
#include "line/headless_line.h"
#include "line/station.h"
#include "line/verdict_givers.h"
#include "line/yield_report.h"
#include "co_hci/hci_errors.h"
#include "io_inf/btsnoop_writer.h"
#include "quorvel_hw/co_bt_defines.h"
#include "sondel/option_conflicts.h"
#include "sondel/option_table.h"
#include "dashboard/dashboard_cli.h"
#include "records/records_cli.h"
#include "utility/dbg_print.h"
#include "utility/stop_signals.h"
#ifdef SONDEL_HAVE_GUI
#include "guitk/window/gui_main.h"
#endif

namespace {

constexpr int EXIT_MISSING_PORT = 255;  // -1 as an eight-bit exit status
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_FAILURE_STATUS = 1;
constexpr const char* DEFAULT_BAUD = "460800";

using sondel_cli::build_parser;
using sondel_cli::description;

constexpr const char* YIELD_OPTION = "--yield";
constexpr const char* SIM_OPTION = "--sim";
constexpr const char* JSON_OPTION = "--json";

// `--sim N` starts N virtual chips; a plain `--sim` keeps its meaning. The number is taken out
// of the words so the option parser sees the plain switch. A count no station can have (0, a
// leading zero, more than three digits) is returned as -1.
int take_sim_count(std::vector<std::string>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    std::string number;
    if (words[i] == SIM_OPTION && i + 1 < words.size()) number = words[i + 1];
    else if (words[i].rfind(std::string(SIM_OPTION) + "=", 0) == 0) number = words[i].substr(std::strlen(SIM_OPTION) + 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
    if (words[i] == SIM_OPTION) words.erase(words.begin() + long(i) + 1);
    else words[i] = SIM_OPTION;
    if (number.front() == '0' || number.size() > 3) return -1;
    return std::stoi(number);
  }
  return 0;
}

// `sondel --yield FILE [FILE ...]`: yield figures from record files.
[[noreturn]] void finish(int status);
[[noreturn]] void run_yield_mode(const std::vector<std::string>& words) {
  if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return w.rfind("--records", 0) == 0; }))
    finish(records::yield_command(words, std::cout));
  std::vector<std::string> files;
  for (const std::string& word : words)
    if (word != YIELD_OPTION) files.push_back(word);
  if (files.empty() || std::any_of(files.begin(), files.end(), [](const std::string& w) { return w.rfind("--", 0) == 0; })) {
    std::cerr << "usage: sondel --yield FILE [FILE ...]\n";
    finish(line::EXIT_USAGE);
  }
  line::YieldCounter counter;
  size_t read = 0;
  for (const std::string& file : files) {
    const std::string problem = counter.add_file(file);
    if (!problem.empty()) dbg_print(DbgLevel::ERROR, problem);
    read += problem.empty();
  }
  // Figures of nothing read would read as a line with no devices.
  if (read > 0) line::print_yield(counter.report(), std::cout);
  finish(read == files.size() ? 0 : EXIT_FAILURE_STATUS);
}

// The in-process virtual chip, stopped at exit so its port link does not outlive the process.
chipsim::VirtualChip* running_chip = nullptr;
// Its port is closed before the chip stops, so the chip's going is not reported as a read failure.
app_cmds::AppShell* running_shell = nullptr;
// The second virtual chip a sweep takes as its golden unit with --sim; it starts only then.
chipsim::SimGoldenUnit* running_golden = nullptr;
// The virtual line of `--sim N`: its port links are removed at every exit.
chipsim::VirtualLine* running_line = nullptr;
// With --json: written at every exit, so a script gets its object whatever ended the run.
app_cmds::OneShotReport* pending_report = nullptr;

// Ends the process at once: the transport's threads are background threads and the port is
// left to the operating system to close.
[[noreturn]] void finish(int status) {
  if (pending_report) std::cout << pending_report->json() << "\n";  // before the chip's going can add a line
  if (running_chip) {
    if (running_shell) running_shell->if_close();
    if (running_golden) running_golden->stop();
    running_chip->stop();
  }
  if (running_line) running_line->stop();
  std::cout.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

// The slots' ports: every --port (the window ignores --port), then the --slots list.
std::vector<std::string> slot_ports(const ParsedArgs& args, bool with_port_options = true) {
  std::vector<std::string> ports = with_port_options ? args.texts_all("--port") : std::vector<std::string>{};
  if (auto list = args.text("--slots")) {
    std::istringstream words(*list);
    std::string port;
    while (std::getline(words, port, ',')) ports.push_back(port);
  }
  return ports;
}

// The virtual line of `--sim N`, with the slot faults the environment asks for.
std::unique_ptr<chipsim::VirtualLine> start_virtual_line(int count) {
  std::string error;
  auto faults = chipsim::slot_faults_from_environment(&error);
  if (!faults) {
    dbg_print(DbgLevel::ERROR, error);
    finish(EXIT_USAGE);
  }
  return std::make_unique<chipsim::VirtualLine>(count, *faults);
}

// Where the headless run's power verdicts come from; with none, the run is refused.
std::unique_ptr<line::VerdictGiver> headless_verdicts(const std::string& board, std::stop_token stop) {
  if (auto command = line::MeasureCommand::from_environment()) {
    if (auto missing = command->missing()) {  // a station fault, found before any device is touched
      dbg_print(DbgLevel::ERROR, "cannot start the chip test: " + *missing + "; " + line::ENV_MEASURE +
                                     " sets the measurement command");
      finish(line::EXIT_STATION_FAULT);
    }
    return std::make_unique<line::MeasureVerdicts>(*command, board, std::move(stop));
  }
  if (::isatty(STDIN_FILENO)) return std::make_unique<line::TerminalVerdicts>(std::cin, std::cout);
  dbg_print(DbgLevel::ERROR, std::string("no way to give the three power verdicts: set ") + line::ENV_MEASURE +
                                 " to a measurement command (see examples/measure, installed as /usr/share/doc/sondel/examples/measure), "
                                 "or run on a terminal to answer them");
  return nullptr;
}

// The usage that heads --help, then what was wrong.
[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << sondel_cli::usage_text() << "sondel: error: " << message << "\n";
  finish(EXIT_USAGE);
}

[[noreturn]] void run_line_mode(const ParsedArgs& args, int sim_count) {
  const auto records_target = records::target_from(args.text("--records"));
  if (!records_target) finish(EXIT_USAGE);
  std::vector<std::string> ports = slot_ports(args);
  if (sim_count > 0 && !ports.empty()) {
    dbg_print(DbgLevel::ERROR, "--sim N and --port/--slots name the slots twice; give one of them");
    finish(EXIT_USAGE);
  }
  const int virtual_slots = sim_count > 0 || (args.flag(SIM_OPTION) && ports.empty()) ? std::max(sim_count, 1) : 0;
  if (auto problem = line::check_slots(ports, virtual_slots)) {
    dbg_print(DbgLevel::ERROR, *problem);
    finish(EXIT_USAGE);
  }
  // From here a signal stops the run as Stop does: whatever is in progress ends ABORTED. A second
  // one (`timeout` signals us, then our group) hurries that stop; the records are never lost.
  std::optional<StopSignals> signals(std::in_place, StopSignals::Second::HURRY);
  std::unique_ptr<chipsim::VirtualLine> virtual_line;
  if (virtual_slots > 0) {
    virtual_line = start_virtual_line(virtual_slots);
    running_line = virtual_line.get();
    ports = virtual_line->ports();
  }
  // A device without a tag takes its serial from the file: a file that cannot give one is found
  // now, as the window finds it, not after a whole cycle.
  if (auto problem = chip_test::read_serial_number(std::filesystem::current_path()).error) {
    dbg_print(DbgLevel::ERROR, "cannot start the chip test: " + *problem);
    finish(line::EXIT_STATION_FAULT);
  }
  const std::string suite_name = *args.text("--chip-test");
  std::optional<chip_test::TestSuiteParser> suite;
  try {
    suite = chip_test::load_chip_test_suite(suite_name, &std::cout);
  } catch (const chip_test::SuiteFileError& error) {
    dbg_print(DbgLevel::ERROR, error.what());
  }
  if (!suite) finish(EXIT_USAGE);
  app_cmds::chip_used = chip_test::chip_family_for_platform(suite->platform());
  std::unique_ptr<line::VerdictGiver> verdicts = headless_verdicts(suite->board(), signals->token());
  if (!verdicts) finish(EXIT_USAGE);

  line::LineSettings settings{*suite, line::SuiteIdentity::of(std::filesystem::current_path() / suite_name)};
  settings.utility = chip_test::HarnelCommand::from_environment();
  if (auto missing = settings.utility.missing()) {  // a station fault: nothing runs, nothing is recorded
    dbg_print(DbgLevel::ERROR, "cannot start the chip test: " + *missing + "; " + chip_test::ENV_HARNEL_UTIL +
                                   " sets the command that starts harnel_util");
    finish(line::EXIT_STATION_FAULT);
  }
  settings.chip_test = line::timings_from_environment();
  // Before the records' sender reads the journal: a FIFO there would hold it for good.
  if (auto problem = line::RecordFile(settings.dir / line::RECORD_FILE).unusable()) {
    dbg_print(DbgLevel::ERROR, *problem);
    finish(line::EXIT_STATION_FAULT);
  }
  records::StationRecords station_records(settings.dir.string(), *records_target);
  const int status =
      line::run_line_once(std::move(settings), ports, *verdicts, std::cout, signals->token(), signals->hurry_token());
  station_records.finish(std::cout);
  const int stopped_by = signals->signal();
  signals.reset();  // its watcher is joined before the exit, which runs no destructor of ours
  finish(stopped_by ? StopSignals::exit_status(stopped_by) : status);
}

// Splits at runs of white space and joins with single blanks.
std::string normalise_command(const std::string& text) {
  std::istringstream words(text);
  std::string word, line;
  while (words >> word) line += (line.empty() ? "" : " ") + word;
  return line;
}

[[noreturn]] void run_gui_mode(int& argc, char** argv, const ParsedArgs& args, int sim_count) {
#ifdef SONDEL_HAVE_GUI
  GuiLaunch launch;
  launch.chip_test_xml = args.text("--chip_test_xml").value_or("");
  launch.eng_mode = args.flag("--eng");
  launch.sim = args.flag("--sim");
  launch.slot_ports = slot_ports(args, false);
  launch.sim_count = sim_count;
  finish(run_gui(argc, argv, launch));
#else
  (void)argc, (void)argv, (void)args, (void)sim_count;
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
  if (pending_report) shell->io.out = &std::cerr;  // standard output holds the report alone
  running_shell = shell.get();
  std::unique_ptr<chipsim::SimGoldenUnit> golden;
  if (chip) {
    golden = std::make_unique<chipsim::SimGoldenUnit>(*chip);
    running_golden = golden.get();
    shell->sim_golden_port = [&golden] { return golden->port_path(); };
  }

  if (auto command = args.text("--ex")) {
    shell->force = true;
    app_cmds::sweep::stop_shell_sweeps_on_signals(true);
    bool succeeded = false;
    try {
      succeeded = shell->run_line(normalise_command(*command));
      if (pending_report) pending_report->finish(succeeded, shell->command_result);
    } catch (const std::exception& e) {
      dbg_print(DbgLevel::ERROR, e.what());
      finish(EXIT_FAILURE_STATUS);
    }
    if (const int signal = app_cmds::sweep::last_sweep_stop_signal()) finish(StopSignals::exit_status(signal));
    finish(args.flag("--strict") && !succeeded ? EXIT_FAILURE_STATUS : 0);
  }
  int status = 0;
  try {
    status = shell->cmdloop();
  } catch (...) {
    // An error that escapes the shell ends it quietly.
  }
  finish(status);
}

}  // namespace

int main(int argc, char** argv) {
  const OptionParser parser = build_parser();
  std::vector<std::string> words(argv + 1, argv + argc);
  if (std::find(words.begin(), words.end(), "--records-sync") != words.end()) finish(records::sync_command(words, std::cout));
  if (std::find(words.begin(), words.end(), "--dashboard") != words.end()) finish(dashboard::dashboard_command(words));
  if (std::find(words.begin(), words.end(), YIELD_OPTION) != words.end()) run_yield_mode(words);
  const int sim_count = take_sim_count(words);
  if (sim_count < 0) usage_error("--sim N: N is a number of slots from 1 to " + std::to_string(line::MAX_SLOTS));
  std::string error;
  std::optional<ParsedArgs> args = parser.parse(words, &error);
  if (!args) {
    if (error.empty()) {  // -h / --help
      std::cout << sondel_cli::help_text();
      finish(0);
    }
    usage_error(error);
  }
  if (args->flag("--version")) {
    std::cout << sondel_cli::version_line() << "\n";
    finish(0);
  }
  if (args->flag(JSON_OPTION) && !args->text("--ex"))
    usage_error(std::string(JSON_OPTION) + " reports the result of one command: give it with --ex COMMAND");
  if (auto conflict = sondel_cli::option_conflict({*args, words, sim_count})) usage_error(*conflict);
  if (args->flag("--gui")) run_gui_mode(argc, argv, *args, sim_count);
  if (args->text("--chip-test")) run_line_mode(*args, sim_count);
  std::optional<app_cmds::OneShotReport> report;
  if (args->flag(JSON_OPTION)) pending_report = &report.emplace(normalise_command(*args->text("--ex")));
  if (!args->text("--port") && !args->flag("--sim")) {
    dbg_print(DbgLevel::ERROR, "missing port");
    (pending_report ? std::cerr : std::cout) << sondel_cli::help_text();
    finish(EXIT_MISSING_PORT);
  }
  run_shell_mode(*args);
}
