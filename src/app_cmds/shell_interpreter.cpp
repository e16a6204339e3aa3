// The line interpreter: the first word of a line names a command, the rest is its text. Each
// command's row says how that text becomes the typed arguments of an engine method, which
// result line the shell prints (the engine methods print none, as the window calls them too) and
// which values it gives for a report.
#include <algorithm>
#include <csignal>
#include <limits>
#include <string_view>

#include "app_cmds/app_shell.h"
#include "app_cmds/channel_sweep.h"
#include "app_cmds/radio_steps.h"
#include "app_cmds/shell_commands.h"
#include "ui_res/number_text.h"
#include "utility/dbg_print.h"
#include "utility/stop_signals.h"

namespace app_cmds {

namespace {

// The max_args value for commands that take any number of integers.
constexpr size_t ANY_COUNT = std::numeric_limits<size_t>::max();
constexpr int64_t BYTE_MAX = 255;
// The RSSI reading minus 256 is shown as dBm: a reading of 200 prints as -56 dBm.
constexpr int RSSI_DBM_OFFSET = 256;

// Both references point into run_command's locals and the line's text, so a command must not keep
// them after run returns.
struct ShellArgs {
  const std::string& text;            // everything after the command name
  const std::vector<int64_t>& ints;   // the integers of `text`, for commands with a synopsis
};

// One row per command. When synopsis is null, the text is passed through unparsed, and the
// argument counts and run's result go unused.
struct ShellCommand {
  const char* name;
  const char* help;             // one-line help; nullptr: undocumented
  // A member function pointer that do_help calls on the shell; when set, it takes precedence over
  // the one-line help.
  void (AppShell::*parser_help)();  // commands whose help is their option parser's
  const char* synopsis;         // integer arguments for the usage line; nullptr: text as is
  // Inclusive bounds on the number of parsed integers.
  size_t min_args, max_args;
  // False when the arguments do not suit the command; the shell then prints its usage line.
  bool (*run)(AppShell& shell, const ShellArgs& args);
};

std::string hex(uint64_t value, int digits) { return "0x" + hex_upper(value, digits); }

// Results go out as INFO lines, on the same channel as the engine's messages.
void result(const std::string& text) { dbg_print(DbgLevel::INFO, text); }
void outcome(const char* name, bool ok) {
  // A failed exchange has usually counted itself already. Counting again is harmless, because
  // run_line only checks whether the count changed. The unknown-outcome flag comes from the last
  // logged failure on this thread.
  result(std::string(name) + (ok ? ": succeeded" : radio::last_failure_outcome_unknown() ? ": outcome unknown" : ": failed"));
  if (!ok) radio::note_failure();
}

// A start that returned false may have been refused before any exchange; count it either way.
void started(bool ok) {
  if (!ok) radio::note_failure();
}

std::string family_text(ChipFamily family) {
  // Uses the family table's name and label; a family missing from the table falls back to
  // chip_family_name alone.
  for (const auto& info : chip_families())
    if (info.family == family) return std::string(info.name) + " (" + info.label + ")";
  return chip_family_name(family);
}

bool run_platform(AppShell& shell, const ShellArgs& args) {
  // Empty text only shows the current family.
  if (!args.text.empty()) {
    const std::optional<ChipFamily> family = chip_family_from_text(args.text);
    if (!family) {
      dbg_print(DbgLevel::ERROR, "unknown platform '" + args.text + "'; accepted: " + chip_family_choices());
      // No exchange ran, so the failure is counted here; that is what makes the line fail.
      radio::note_failure();
      return true;
    }
    // The family is set before the parsers are rebuilt, because the rebuilt tables read it.
    chip_used = *family;
    shell.build_argparsers();  // the txtest and rxtest options follow the family
  }
  result("platform: " + family_text(chip_used));
  // The report stores the bare family name, while the printed line also carries the table label.
  shell.command_result.set("platform", chip_family_name(chip_used));
  return true;
}

// Whether a running test ended; a new one-shot process has none, so its stop ends nothing.
bool ended_a_test(AppShell& shell, TestState before) {
  // A test ended only if one was running before and the state is IDLE now; stopping an idle shell
  // reports stopped as false.
  const bool ended = before != TestState::IDLE && shell.state == TestState::IDLE;
  shell.command_result.set("stopped", ended);
  return ended;
}

// Rows in any order: help lists them alphabetically.
const std::vector<ShellCommand>& command_table() {
  // Built once, on first use, and shared by lookup, help and completion.
  static const std::vector<ShellCommand> table{
      {"txtest", nullptr, &AppShell::help_txtest, nullptr, 0, 0,
       [](AppShell& s, const ShellArgs& a) { started(s.do_txtest(a.text)); return true; }},
      {"rxtest", nullptr, &AppShell::help_rxtest, nullptr, 0, 0,
       [](AppShell& s, const ShellArgs& a) { started(s.do_rxtest(a.text)); return true; }},
      {"stoptx", "Stop TX test", nullptr, nullptr, 0, 0, [](AppShell& s, const ShellArgs&) {
         const TestState before = s.state;
         s.do_stoptx();
         // tx_packets is reported only when the stop ended a duty-cycle TX test, not a tone or
         // infinite transmission.
         if (ended_a_test(s, before) && before == TestState::TX_DUTY) s.command_result.set("tx_packets", s.tx_count);
         return true;
       }},
      {"stoprx", "Stop RX test", nullptr, nullptr, 0, 0, [](AppShell& s, const ShellArgs&) {
         const TestState before = s.state;
         const int received = s.do_stoprx();
         // The receive count is printed whenever a duty-cycle RX test was running, even if the
         // stop did not bring the state back to IDLE.
         if (before == TestState::RX_DUTY) {
           result("RX packets received: " + std::to_string(received));
           s.command_result.set("rx_packets", received);
         }
         ended_a_test(s, before);
         return true;
       }},
      {"reset", "Issue HCI Reset", nullptr, nullptr, 0, 0, [](AppShell& s, const ShellArgs&) {
         s.do_reset();
         return true;
       }},
      {"state", "Show test state", nullptr, nullptr, 0, 0, [](AppShell& s, const ShellArgs&) {
         s.do_state();
         s.command_result.set("state", test_state_text(s.state));
         return true;
       }},
      {"calfreq", nullptr, &AppShell::help_calfreq, nullptr, 0, 0, [](AppShell& s, const ShellArgs& a) {
         if (const auto cap = s.do_calfreq(a.text)) s.command_result.set("xtal_cap", *cap);
         else radio::note_failure();  // stopped before a result: nothing was calibrated
         return true;
       }},
      {"calfreqstop", "disable cal. freq.", nullptr, nullptr, 0, 0, [](AppShell& s, const ShellArgs&) {
         s.do_calfreqstop();
         return true;
       }},
      {"reportfreq", nullptr, nullptr, nullptr, 0, 0, [](AppShell& s, const ShellArgs&) {
         if (const auto offset = s.try_reportfreq()) {
           // try_reportfreq gives the sign-and-magnitude word; it is converted to the signed Hz
           // value before printing and reporting.
           const int64_t hz = radio::signed_freq_offset_hz(*offset);
           result("Frequency offset: " + std::to_string(hz) + " Hz");
           s.command_result.set("frequency_offset_hz", hz);
         }
         return true;
       }},
      {"reportrssi", nullptr, nullptr, nullptr, 0, 0, [](AppShell& s, const ShellArgs&) {
         if (const auto rssi = s.try_reportrssi()) {
           result("RSSI: " + std::to_string(*rssi) + " (" + std::to_string(*rssi - RSSI_DBM_OFFSET) + " dBm)");
           s.command_result.set("rssi", *rssi);
           s.command_result.set("rssi_dbm", *rssi - RSSI_DBM_OFFSET);
         }
         return true;
       }},
      {"reportcap", nullptr, nullptr, nullptr, 0, 0, [](AppShell& s, const ShellArgs&) {
         if (const auto cap = s.try_reportcap()) {
           result("Capacitance register: " + hex(*cap, 8));
           s.command_result.set("capacitance_register", *cap);
         }
         return true;
       }},
      {"set_xtal_cap", nullptr, nullptr, "VALUE", 1, 1, [](AppShell& s, const ShellArgs& a) {
         outcome("set_xtal_cap", s.do_set_xtal_cap(a.ints[0]));
         return true;
       }},
      {"set_32k_xtal_cap", nullptr, nullptr, "VALUE", 1, 1, [](AppShell& s, const ShellArgs& a) {
         outcome("set_32k_xtal_cap", s.do_set_32k_xtal_cap(a.ints[0]));
         return true;
       }},
      {"read_32k_xtal_cap", nullptr, nullptr, nullptr, 0, 0, [](AppShell& s, const ShellArgs&) {
         if (const auto value = s.try_read_32k_xtal_cap()) {
           result("32 kHz crystal register: " + hex(*value, 8));
           s.command_result.set("xtal_32k_register", *value);
         }
         return true;
       }},
      {"assign_32k_xtal_out_pin", nullptr, nullptr, "PIN", 1, 1, [](AppShell& s, const ShellArgs& a) {
         outcome("assign_32k_xtal_out_pin", s.do_assign_32k_xtal_out_pin(a.ints[0]));
         return true;
       }},
      {"enable_tx_cw_mode", nullptr, nullptr, "CHANNEL", 1, 1, [](AppShell& s, const ShellArgs& a) {
         outcome("enable_tx_cw_mode", s.do_enable_tx_cw_mode(a.ints[0]));
         return true;
       }},
      {"hci_version", nullptr, nullptr, nullptr, 0, 0, [](AppShell& s, const ShellArgs&) {
         if (const auto version = s.try_hci_version()) {
           result("HCI version: " + std::to_string(version->first) + ", LMP subversion: " +
                  hex(static_cast<uint64_t>(version->second), 4));
           s.command_result.set("hci_version", version->first);
           s.command_result.set("lmp_subversion", version->second);
         }
         return true;
       }},
      // The engine lets a mode that does not fit its byte escape, which would end the shell.
      {"set_power_save_mode", nullptr, nullptr, "MODE(0-255)", 1, 1, [](AppShell& s, const ShellArgs& a) {
         // Returning false makes run_command print the usage line and count a failure.
         if (a.ints[0] < 0 || a.ints[0] > BYTE_MAX) return false;
         s.do_set_power_save_mode(a.ints[0]);
         result("set_power_save_mode: sent");
         return true;
       }},
      {"gpio_self_test", nullptr, nullptr, "PIN [PIN ...]", 1, ANY_COUNT, [](AppShell& s, const ShellArgs& a) {
         // The fail line is also stored as the report's failure. started() counts a failed self
         // test even when every exchange succeeded.
         const bool passed = s.do_gpio_self_test(a.ints);
         const std::string line = std::string("GPIO self test: ") + (passed ? "pass" : "fail");
         result(line);
         s.command_result.set("passed", passed);
         if (!passed) s.command_result.set_failure(line);
         started(passed);
         return true;
       }},
      {"get_mcu_score", nullptr, nullptr, "CLOCK_MHZ ITERATIONS", 2, 2, [](AppShell& s, const ShellArgs& a) {
         if (const auto score = s.try_get_mcu_score(a.ints[0], a.ints[1])) {
           result("MCU score: " + std::to_string(*score));
           s.command_result.set("mcu_score", *score);
         }
         return true;
       }},
      {"get_ate_tag", nullptr, nullptr, nullptr, 0, 0, [](AppShell& s, const ShellArgs&) {
         if (auto tag = s.do_get_ate_tag()) {
           result("ATE tag: " + *tag);
           s.command_result.set("ate_tag", *tag);
         }
         return true;
       }},
      {"get_tx_nop_tibro", nullptr, nullptr, nullptr, 0, 0, [](AppShell& s, const ShellArgs&) {
         if (const auto sent = s.try_get_tx_nop_tibro()) {
           result("TX packets: " + std::to_string(*sent));
           s.command_result.set("tx_packets", *sent);
         }
         return true;
       }},
      {"set_dtm_pkt_interval", "Set DTM packet interval in slots.", nullptr, "[INTERVAL]", 0, 1,
       [](AppShell& s, const ShellArgs& a) {
         // With no integer given, the no-argument overload is called.
         a.ints.empty() ? s.do_set_dtm_pkt_interval() : s.do_set_dtm_pkt_interval(a.ints[0]);
         return true;
       }},
      {"set_cs_test_unsync_mode", "Set CS test unsync mode (0: disable, 1: enable).", nullptr, "[ENABLE]", 0, 1,
       [](AppShell& s, const ShellArgs& a) {
         a.ints.empty() ? s.do_set_cs_test_unsync_mode() : s.do_set_cs_test_unsync_mode(a.ints[0]);
         return true;
       }},
      {"sweep", nullptr, &AppShell::help_sweep, nullptr, 0, 0,
       [](AppShell& s, const ShellArgs& a) { s.do_sweep(a.text); return true; }},
      {"platform",
       "Show the chip family, or set it: platform NAME, a platform label (QV-D) or a family name (TIBRO_1X).",
       nullptr, nullptr, 0, 0, run_platform},
      {"help", "List available commands with \"help\" or detailed help with \"help cmd\".", nullptr, nullptr, 0,
       0, [](AppShell& s, const ShellArgs& a) {
         s.do_help(a.text);
         return true;
       }},
  };
  return table;
}

// An exact, case-sensitive match by linear search; a prefix is not accepted.
const ShellCommand* find_command(std::string_view name) {
  for (const auto& command : command_table())
    if (name == command.name) return &command;
  return nullptr;
}

std::string trim(std::string_view text) {
  // Only space, tab, newline and carriage return count as blanks.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The command name ends at the first other character, so no blank is needed before the text:
// "help?" splits into name "help" and text "?".
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// One integer: decimal, or hexadecimal after 0x; a leading minus for either.
std::optional<int64_t> parse_integer(const std::string& word) {
  // Example: in "-0x1F" the minus is at 0, so the 0x test starts at 1, and the whole word, minus
  // included, goes to parse_hex_number.
  const size_t digits = word.rfind('-', 0) == 0 ? 1 : 0;
  const bool hexadecimal = word.compare(digits, 2, "0x") == 0 || word.compare(digits, 2, "0X") == 0;
  return hexadecimal ? parse_hex_number(word) : parse_whole_number(word);
}

// Integers separated by blanks or commas.
std::optional<std::vector<int64_t>> parse_integers(const std::string& text) {
  // Runs of separators count as one, so "1,,2" gives {1, 2}. An empty text gives an empty list
  // rather than nothing, which lets optional arguments pass. A single word that is not an integer
  // fails the whole list.
  std::vector<int64_t> values;
  size_t pos = 0;
  while ((pos = text.find_first_not_of(" \t,", pos)) != std::string::npos) {
    // A missing separator after the last word gives npos, which min clamps to the text's end.
    const size_t end = std::min(text.find_first_of(" \t,", pos), text.size());
    const std::optional<int64_t> value = parse_integer(text.substr(pos, end - pos));
    if (!value) return std::nullopt;
    values.push_back(*value);
    pos = end;
  }
  return values;
}

void run_command(AppShell& shell, const ShellCommand& command, const std::string& text) {
  // A shared empty list, so rows that take text still receive a valid reference.
  static const std::vector<int64_t> no_ints;
  if (!command.synopsis) {
    // The run result is ignored here; text commands report their own errors.
    command.run(shell, {text, no_ints});
    return;
  }
  const std::optional<std::vector<int64_t>> ints = parse_integers(text);
  const bool fits = ints && ints->size() >= command.min_args && ints->size() <= command.max_args;
  // The || short-circuits, so *ints is read only when parsing succeeded and the count fits. A bad
  // word, a wrong count or a false from run all print the usage line and count one failure.
  if (!fits || !command.run(shell, {text, *ints})) {
    dbg_print(DbgLevel::ERROR, std::string("usage: ") + command.name + " " + command.synopsis);
    radio::note_failure();
  }
}

// The layout of Python's cmd module: as few rows as fit in the width, filled column by column.
void print_columns(std::ostream& out, const std::vector<std::string>& names, size_t width) {
  // A single name goes on its own line.
  if (names.size() == 1) {
    out << names.front() << "\n";
    return;
  }
  size_t rows = 1;
  std::vector<size_t> widths;
  // Tries 1, 2, ... rows and stops at the first count whose columns fit; the sum counts two spaces
  // after each column, less the last column's. Example: five 30-character names at width 79 take 3
  // rows: 1 row is 158 wide, 2 rows 94, and 3 rows (2 columns) 62.
  for (; rows < names.size(); ++rows) {
    const size_t columns = (names.size() + rows - 1) / rows;
    widths.assign(columns, 0);
    size_t total = 0;
    // Name i lands in column i / rows, so each column fills top to bottom.
    for (size_t i = 0; i < names.size(); ++i) widths[i / rows] = std::max(widths[i / rows], names[i].size());
    for (size_t w : widths) total += w + 2;
    if (total - 2 <= width) break;
  }
  // No row count below the number of names fit, so everything goes in one column with no padding.
  if (rows == names.size()) widths.assign(1, 0);
  for (size_t row = 0; row < rows; ++row) {
    std::string line;
    for (size_t i = row, column = 0; i < names.size(); i += rows, ++column) {
      std::string cell = names[i];
      // Every cell is padded to its column width, the last cell of a row included.
      cell.resize(std::max(cell.size(), widths[column]), ' ');
      line += (column ? "  " : "") + cell;
    }
    out << line << "\n";
  }
}

void print_topics(std::ostream& out, const std::string& header, const std::vector<std::string>& names) {
  constexpr size_t TOPIC_WIDTH = 79;
  if (names.empty()) return;
  // The header is underlined with '=' to its own length.
  out << header << "\n" << std::string(header.size(), '=') << "\n";
  print_columns(out, names, TOPIC_WIDTH);
  out << "\n";
}

// A command is listed as documented when it has either kind of help.
bool documented(const ShellCommand& command) { return command.help || command.parser_help; }

}  // namespace

// A sorted copy, so the table's order never shows in help or completion.
std::vector<std::string> shell_command_names() {
  std::vector<std::string> names;
  for (const auto& command : command_table()) names.emplace_back(command.name);
  std::sort(names.begin(), names.end());
  return names;
}

// The success result is dropped here; cmdloop does not use it.
void AppShell::onecmd(const std::string& raw_line) { run_line(raw_line); }

bool AppShell::run_line(const std::string& raw_line) {
  // Success is judged by this thread's failure count, so anything that counts a failure while the
  // line runs, in any helper, makes the line fail.
  const uint64_t failures_before = radio::failures_on_this_thread();
  command_result.clear();
  std::string line = trim(raw_line);
  if (line.empty()) {
    // An empty line repeats the previous non-empty line; before any line has been given, it does
    // nothing.
    if (last_line_.empty()) return true;
    line = last_line_;
  }
  // Stored before the lookup, so an empty line repeats even an unknown command.
  last_line_ = line;

  std::string name, text;
  // A leading '?' means help, with the rest of the line as its topic: "?txtest" asks for the
  // txtest help.
  if (line.front() == '?') {
    name = "help", text = trim(std::string_view(line).substr(1));
  } else {
    // find_if_not finds the end of the leading name characters. A line that starts with another
    // character gives an empty name, which matches no row.
    const size_t end = std::find_if_not(line.begin(), line.end(), is_name_char) - line.begin();
    name = line.substr(0, end), text = trim(std::string_view(line).substr(end));
  }
  const ShellCommand* command = find_command(name);
  if (!command) {
    // An unknown name is printed on the shell's output rather than as an ERROR line. The line
    // returns false directly, because nothing was counted.
    const std::string unknown = "Unknown syntax: " + line;
    *io.out << "*** " << unknown << "\n" << std::flush;
    command_result.set_failure(unknown);
    return false;
  }
  run_command(*this, *command, text);
  return radio::failures_on_this_thread() == failures_before;
}

int AppShell::cmdloop() {
  sweep::stop_shell_sweeps_on_signals(true);  // Ctrl-C stops a sweep as Stop does; the shell goes on
  // read_line gives nothing at end of input, which ends the loop with status 0.
  while (std::optional<std::string> line = io.read_line(PROMPT)) {
    onecmd(*line);
    // SIGTERM or SIGHUP stopped a sweep: its rows are written, and the program ends as asked.
    const int signal = sweep::last_sweep_stop_signal();
    if (signal != 0 && signal != SIGINT) return StopSignals::exit_status(signal);
  }
  return 0;
}

void AppShell::do_help(const std::string& arg) {
  const std::string topic = trim(arg);
  std::ostream& out = *io.out;
  // An empty topic lists the commands in two groups. Otherwise an option parser's help wins over
  // the one-line help, and a command with neither, or an unknown topic, gets the No help line.
  if (topic.empty()) {
    // Every name from shell_command_names has a row, so the find_command result used below is
    // never null.
    std::vector<std::string> with_help, without_help;
    for (const auto& name : shell_command_names())
      (documented(*find_command(name)) ? with_help : without_help).push_back(name);
    out << "\n";
    print_topics(out, "Documented commands (type help <topic>):", with_help);
    print_topics(out, "Undocumented commands:", without_help);
  } else if (const ShellCommand* command = find_command(topic); command && command->parser_help) {
    (this->*command->parser_help)();
  } else if (command && command->help) {
    out << command->help << "\n";
  } else {
    out << "*** No help on " << topic << "\n";
  }
  // Flushed so the help text shows before the next prompt.
  out.flush();
}

}  // namespace app_cmds
