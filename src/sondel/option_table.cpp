/*
 * Keeps sondel's command-line documentation as constant tables of options, environment variables,
 * exit statuses and files. From those tables it derives the option parser, the help and usage
 * texts, the manual page's document and the list of options only the window reads. A row added to
 * OPTIONS therefore reaches the parser, --help, the manual page and, in the window section, the
 * abbreviation check at once. sondel_doc builds the ProgramDoc once, and the help and usage
 * renderers both read that one copy.
 */
#include "sondel/option_table.h"

#include <array>

#include "chip_test/harnel_util.h"
#include "chip_test/process_runner.h"
#include "chipsim/sim_golden_unit.h"
#include "chipsim/virtual_line.h"
#include "line/headless_line.h"
#include "line/measure_command.h"
#include "line/slot_environment.h"
#include "ui_res/version.h"

namespace sondel_cli {

namespace {

using Kind = OptionDoc::Kind;

// Each option's section heading. window_options compares sections by text against WINDOW, so an
// option belongs to the window's list exactly when its section string equals this one.
constexpr const char* GENERAL = "options";
constexpr const char* WINDOW = "window options";
constexpr const char* LINE = "production line options";

// The first six keep their historical order and help texts; scripts and users know them.
constexpr std::array OPTIONS = {
    OptionDoc{"--help", Kind::FLAG, "", "show this help message and exit", GENERAL},
    OptionDoc{"--version", Kind::FLAG, "", "print the program's version and exit", GENERAL},
    OptionDoc{"--port", Kind::VALUE, "PORT",
              "COM port to use (i.e. COM1): a serial port (COM3, /dev/ttyUSB0, a virtual chip's path) or a "
              "serial port on the network, tcp://HOST:PORT (raw) or rfc2217://HOST:PORT (Telnet COM Port "
              "Control); HOST may be [IPv6]",
              GENERAL},
    OptionDoc{"--baud", Kind::VALUE, "BAUD", "baud rate (i.e 460800); RTS/CTS flow control is always on", GENERAL},
    OptionDoc{"--ex", Kind::VALUE, "COMMAND",
              "Run shell command and exit; status 0 whatever the command did, unless --strict", GENERAL},
    OptionDoc{"--platform", Kind::VALUE, "NAME",
              "chip family for the shell: a platform label (QV-A, QV-C, QV-D, QV-E) or a family name (VALLEN, "
              "MORVA, MORVA_20, TIBRO_1X, LUNDRA); txtest and rxtest refuse to run without it",
              GENERAL},
    OptionDoc{"--sim", Kind::FLAG, "[N]",
              "use the built-in virtual chip as the port; --sim N: N virtual chips (1 to 16), one per slot, with "
              "--chip-test or --gui --chip_test_xml",
              GENERAL},
    OptionDoc{"--btsnoop", Kind::VALUE, "FILE", "write every HCI packet to this btsnoop capture file", GENERAL},
    OptionDoc{"--strict", Kind::FLAG, "",
              "with --ex: exit with status 1 when the command failed (refused by its options, the test state or "
              "the chip, or an exchange failed)",
              GENERAL},
    OptionDoc{"--json", Kind::FLAG, "",
              "with --ex: print the command's outcome and values as one JSON object on standard output (the "
              "shell's plain output then goes to standard error with the diagnostics)",
              GENERAL},
    OptionDoc{"--gui", Kind::FLAG, "", "Run GUI mode (--port, --baud and --ex are then ignored)", WINDOW},
    OptionDoc{"--eng", Kind::FLAG, "", "Eng. mode: with --gui, add the register tab", WINDOW},
    OptionDoc{"--chip_test_xml", Kind::VALUE, "FILE", "chip test xml file: with --gui, add the Chip Test tab",
              WINDOW},
    OptionDoc{"--chip-test", Kind::VALUE, "FILE",
              "run one chip test cycle on every slot without a window (slots from --port, --slots or --sim N)", LINE},
    OptionDoc{"--slots", Kind::VALUE, "PORT,PORT,...",
              "the ports of a station's slots, comma-separated (with --gui --chip_test_xml or --chip-test)", LINE},
    OptionDoc{"--yield", Kind::FLAG, "FILE [FILE ...]",
              "print yield figures from cycle record files (results.jsonl), or with --records from the database",
              LINE},
    OptionDoc{"--records", Kind::VALUE, "URL",
              "the line's records database, e.g. postgresql://USER@HOST:5432/DB (the password from PGPASSWORD or "
              "~/.pgpass); default results.sqlite in the working directory",
              LINE},
    OptionDoc{"--records-sync", Kind::FLAG, "FILE [FILE ...]",
              "with --records: store the journal lines of these files that the database does not hold yet", LINE},
    OptionDoc{"--since", Kind::VALUE, "TIME", "with --yield --records: only cycles started at or after TIME", LINE},
    OptionDoc{"--until", Kind::VALUE, "TIME", "with --yield --records: only cycles started before TIME", LINE},
    OptionDoc{"--station", Kind::VALUE, "NAME", "with --yield --records: only this station's cycles", LINE},
    OptionDoc{"--board", Kind::VALUE, "NAME", "with --yield --records: only this board's cycles", LINE},
    OptionDoc{"--dashboard", Kind::FLAG, "", "with --records: serve the line's read-only dashboard web page", LINE},
    OptionDoc{"--listen", Kind::VALUE, "HOST:PORT", "with --dashboard: where it listens (default 127.0.0.1:8080)",
              LINE},
    OptionDoc{"--stale-after", Kind::VALUE, "SECONDS",
              "with --dashboard: a station with no record for this long is marked (default 600)", LINE},
};

// Variables listed under the environment heading. Most names are taken from the constants of the
// code that reads or sets them, so a renamed variable is documented under its new name. The "set,
// not read" rows describe what sondel passes to the commands it starts.
constexpr std::array ENVIRONMENT = {
    NamedText{chip_test::ENV_HARNEL_UTIL,
              "the command that starts the manufacturing utility, before its own arguments (default: python3 "
              "harnel_util); double quotes group words"},
    NamedText{chip_test::ENV_HARNEL_UTIL_TIMEOUT, "seconds one utility call may take (default 600)"},
    NamedText{line::ENV_MEASURE,
              "the measurement command that gives the three power verdicts (called as tx_current, rx_current, "
              "retention with the board's name)"},
    NamedText{line::ENV_FIXED_WAIT_SCALE, "scales the chip test's fixed waits; 0 skips them (to try a line out)"},
    NamedText{chipsim::ENV_SIM_FAULTS,
              "with --sim N: faulty virtual chips, SLOT:FAULT,... where FAULT is gpio, mcu, ate_tag, silent=S or "
              "unplug=S"},
    NamedText{chipsim::ENV_AIR_SEED, "with --sim: the seed of the virtual air's losses in a sweep (printed when not set)"},
    NamedText{"SONDEL_RECORDS", "the records database when --records is not given"},
    NamedText{line::ENV_SLOT, "set, not read: the slot (1-based) a utility or measurement call serves"},
    NamedText{line::ENV_PORT, "set, not read: that slot's port"},
    NamedText{chip_test::ENV_CALL_MARK, "set, not read: marks every process of one utility or measurement call, so what a "
                                        "call left in a session of its own is still ended when its sondel-guard was killed"},
    NamedText{"SONDEL_GUI_SCREENSHOTS", "DIR: the window saves one PNG per tab into DIR and closes"},
    NamedText{"SONDEL_GUI_LINE_SCREENSHOT", "PNG: the line page runs every slot once, is saved and closes"},
    NamedText{"SONDEL_GUI_IDLE_REPORT", "1: the window prints its memory once shown and idle, and closes"},
    NamedText{"PATH", "where the utility's and the measurement command's interpreter are looked for"},
    NamedText{"QT_QPA_PLATFORM", "the window's display platform; offscreen runs it with no display"},
};

// These rows describe the statuses main returns but do not set them. 2 and 255 there come from
// EXIT_USAGE and EXIT_MISSING_PORT, so changing either needs its row changed too. Keys are text so
// one row can cover two statuses: 130 and 143 are 128 plus SIGINT's 2 and SIGTERM's 15.
constexpr std::array EXIT_STATUSES = {
    NamedText{"0",
              "success: the window or shell ended, a one-shot command ran (whatever it did, unless --strict), every "
              "device passed (--chip-test)"},
    NamedText{"1",
              "the port cannot be opened, the capture file cannot be written, --strict and the command failed, a "
              "device failed (--chip-test), a --yield file cannot be read, a suite file stops the window"},
    NamedText{"2",
              "usage: an unknown option or platform, a missing value, --json without --ex, options that contradict "
              "each other (--sim with --port or --slots), bad --sim or --chip-test input"},
    NamedText{"3",
              "--chip-test: a station fault (a port, the utility, the instrument, a record not written); wins over 1"},
    NamedText{"130, 143", "a headless line run or a sweep stopped by SIGINT or SIGTERM"},
    NamedText{"255", "missing port: none of --gui, --port, --sim or --chip-test"},
};

// Names as the user sees them; SERIAL stands for the device's serial number.
constexpr std::array FILES = {
    NamedText{"QuorvelSondel.ini", "the window's settings, in the working directory"},
    NamedText{"serial_number.txt", "the next serial number when the chip has no ATE tag; advanced per device"},
    NamedText{"dut_SERIAL_test_res.txt", "one device's chip test results (CSV)"},
    NamedText{"results.jsonl", "one JSON line per finished cycle of a line run"},
    NamedText{"results.sqlite", "the same records in a database, beside results.jsonl"},
    NamedText{"sondel.ico, quorvel-logo.png", "replace the window's icon and logo when present"},
};

}  // namespace

// The parser's description and the doc's heading; main also prints it between runs of '=' when the
// shell starts.
std::string description() { return std::string("Sondel , ver: ") + TOOL_VERSION; }

// What --version prints: the program's name and version, without the comma description carries.
std::string version_line() { return std::string("sondel ") + TOOL_VERSION; }

// A function-local static, so the document is built on first use and the returned reference stays
// valid for the rest of the program. help_text and usage_text render from this same object.
const ProgramDoc& sondel_doc() {
  static const ProgramDoc doc{
      "sondel",
      "bench and production test tool for BLE radio chips",
      description(),
      "Talks to a BLE radio chip's firmware over HCI on a serial port: starts and stops its radio test modes, "
      "reads and writes memory and registers, trims the crystals, reads RSSI and frequency offset, sweeps the "
      "packet error rate over the channels and runs the production chip test on up to 16 slots. With --port it "
      "is an interactive shell (type help), with --ex it runs one shell command, with --gui it opens a window. "
      "--sim serves a virtual chip, so everything can be tried without hardware.",
      OPTIONS,
      ENVIRONMENT,
      EXIT_STATUSES,
      FILES,
      "sondel-chipsim(1)",
  };
  return doc;
}

OptionParser build_parser() {
  OptionParser parser("sondel", description());
  for (const OptionDoc& option : OPTIONS) {
    // The parser answers -h and --help itself; main sees that as a parse with no result and an
    // empty error, and prints help_text.
    if (std::string(option.name) == "--help") continue;  // the parser's own
    // Kind alone decides how the parser takes an option. FLAG becomes a switch and anything else
    // takes a value. --sim, --yield and --records-sync are switches to the parser even though
    // their metavariables show arguments. main removes --sim's count from the words before
    // parsing. It hands the --yield and --records-sync words to their own commands before the
    // parser runs.
    if (option.kind == Kind::FLAG) parser.add_flag(option.name, option.help);
    else parser.add_text(option.name, option.help);
  }
  return parser;
}

// Rendered anew on each call from the same document the manual page uses, so --help and the page
// never differ.
std::string help_text() { return render_help(sondel_doc()); }

// The short usage that heads every usage error main reports before its own message.
std::string usage_text() { return render_usage(sondel_doc()); }

// The options of the window section except --gui, which is the switch that makes them valid; with
// the table as it stands that is --eng and --chip_test_xml. abbreviated_window_option refuses any
// prefix of these names given without --gui, such as --chip_test. An option moved into the window
// section joins this list with no other change.
std::vector<std::string> window_options() {
  std::vector<std::string> names;
  for (const OptionDoc& option : OPTIONS)
    if (std::string(option.section) == WINDOW && std::string(option.name) != "--gui") names.push_back(option.name);
  return names;
}

}  // namespace sondel_cli
