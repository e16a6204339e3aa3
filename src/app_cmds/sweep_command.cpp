// The shell's `sweep` command: its options, the rows printed as each channel finishes, the
// closing line and the CSV file.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

#include "app_cmds/app_shell.h"
#include "app_cmds/channel_sweep.h"
#include "app_cmds/radio_steps.h"
#include "ui_res/number_text.h"
#include "utility/dbg_print.h"
#include "utility/stop_signals.h"

namespace app_cmds {

using namespace sweep;

namespace {

// Built once on first use through a function-local static, so help_sweep and do_sweep show and
// parse the same option set.
const OptionParser& sweep_parser() {
  static const OptionParser parser = [] {
    OptionParser p("sweep", "Packet error rate on every channel, against a golden unit or a signal generator",
                   "Link mode (default): the golden unit on --golden PORT transmits while this device receives "
                   "(with --dut-tx the reverse); with --sim a second virtual chip is the golden unit. Generator "
                   "mode (--expect N): an external generator sends N packets per dwell. Each channel passes while "
                   "its PER is at most the limit. With the program's --strict, a channel over the limit or in "
                   "ERROR makes the exit status 1.");
    // Every option but --dut-tx is taken as text and converted in read_settings, so a bad value is
    // reported there with the option's name.
    p.add_text("--chans", "channels 0-39 as a list or ranges, e.g. 0-39 or 0,12,39 default:0-39")
        .add_text("--dwell", "time per channel in ms (1-60000) default:100")
        .add_text("--phy", "PHY (0-3) default:0, 0 for 1M, 1 for 2M, 2 for 125K, 3 for 500K")
        .add_text("--len", "packet payload length in bytes (1-255) default:37")
        .add_text("--payload", "packet type (0-7) default:0, as txtest --type")
        .add_text("--pwr", "TX power default:0, as txtest --pwr for the chip family")
        .add_text("--golden", "port of the golden unit (link mode)")
        .add_text("--expect", "packets the generator sends per dwell (generator mode)")
        .add_flag("--dut-tx", "the device transmits and the golden unit receives")
        .add_text("--limit", "PER limit in percent default:30.8")
        .add_text("--csv", "write the rows to this CSV file");
    return p;
  }();
  return parser;
}

// Pairs an option name with a pointer to the int field it fills, so one loop in read_settings
// handles all six whole-number options.
struct IntOption {
  const char* name;
  int SweepSettings::*field;
};
constexpr IntOption INT_OPTIONS[] = {
    {"--dwell", &SweepSettings::dwell_ms},     {"--phy", &SweepSettings::phy},
    {"--len", &SweepSettings::pkt_len},        {"--payload", &SweepSettings::payload},
    {"--pwr", &SweepSettings::tx_power},       {"--expect", &SweepSettings::expected_packets},
};

// The settings the options give; the reason when one does not read.
std::optional<SweepSettings> read_settings(const ParsedArgs& args, std::string* why) {
  SweepSettings s;
  // Every channel is swept unless --chans replaces the list.
  s.channels = all_channels();
  if (auto chans = args.text("--chans")) {
    // parse_channel_list writes its own reason into why on failure.
    auto channels = parse_channel_list(*chans, why);
    if (!channels) return std::nullopt;
    s.channels = *channels;
  }
  for (const auto& option : INT_OPTIONS) {
    const auto text = args.text(option.name);
    if (!text) continue;
    const auto value = parse_whole_number(*text);
    // Only the fit in an int is checked here, so --dwell 0 passes this step; the real ranges are
    // left to settings_problem.
    if (!value || *value < INT32_MIN || *value > INT32_MAX) {
      *why = std::string(option.name) + " takes a whole number, got '" + *text + "'";
      return std::nullopt;
    }
    // Writes through the member pointer into the field this table entry names.
    s.*option.field = static_cast<int>(*value);
  }
  if (auto limit = args.text("--limit")) {
    const auto value = parse_decimal_number(*limit);
    if (!value) {
      *why = "--limit takes a percentage, got '" + *limit + "'";
      return std::nullopt;
    }
    s.limit_pct = *value;
  }
  // --expect alone selects generator mode; --golden with it is refused, while --dut-tx with it is
  // left for settings_problem to refuse.
  if (args.has("--expect")) {
    s.mode = SweepMode::GENERATOR;
    if (args.has("--golden")) {
      *why = "give either --golden PORT (link mode) or --expect N (generator mode), not both";
      return std::nullopt;
    }
  }
  // An empty port means none was given; do_sweep then falls back to the simulated golden unit.
  s.golden_port = args.text("--golden").value_or("");
  s.dut_transmits = args.flag("--dut-tx");
  return s;
}

// The CSV file's columns, with numbers as numbers.
CommandResult row_values(const SweepRow& row) {
  // Numeric fields stay numbers so the CSV and the command result keep their types; the note
  // column appears only when a row has one.
  CommandResult values;
  values.set("channel", row.channel);
  values.set("freq_mhz", row.freq_mhz);
  values.set("sent", row.sent);
  values.set("received", row.received);
  values.set("per_pct", row.per_pct);
  values.set("limit_pct", row.limit_pct);
  values.set("outcome", outcome_text(row.outcome));
  if (!row.note.empty()) values.set("note", row.note);
  return values;
}

// Process-wide: the first is set through stop_shell_sweeps_on_signals, the second holds the signal
// that ended the latest sweep, or 0.
std::atomic<bool> g_stop_on_signals{false};
std::atomic<int> g_stop_signal{0};

// Returns false so callers can end a command with return refuse(...), after logging and noting the
// failure.
bool refuse(const std::string& why) {
  dbg_print(DbgLevel::ERROR, "sweep: " + why);
  radio::note_failure();
  return false;
}

}  // namespace

void sweep::stop_shell_sweeps_on_signals(bool on) { g_stop_on_signals = on; }
int sweep::last_sweep_stop_signal() { return g_stop_signal; }

void AppShell::help_sweep() {
  *io.out << sweep_parser().help_text();
  io.out->flush();
}

bool AppShell::do_sweep(const std::string& arg) {
  const auto args = process_args(sweep_parser(), arg);
  if (!args) return false;
  std::string why;
  auto settings = read_settings(*args, &why);
  if (!settings) return refuse(why);
  const std::optional<std::string> csv_path = args->text("--csv");
  if (csv_path) {
    // The CSV path is checked before any channel runs, so a bad path does not cost a whole sweep.
    if (auto problem = csv_path_problem(*csv_path)) return refuse(*problem);
  }
  if (settings->mode == SweepMode::LINK && settings->golden_port.empty()) {
    // sim_golden_port is empty when no simulated golden unit exists; then link mode has no golden
    // unit and is refused.
    if (!sim_golden_port) return refuse("give the golden unit's port with --golden PORT, or --expect N for a generator");
    settings->golden_port = sim_golden_port();
  }

  ChannelSweep sweep(*this, *settings,
                     {[](const SweepProgress& p) {
                        // Seconds left are rounded to nearest by adding 0.5 before truncating,
                        // e.g. 2.6 prints as 3.
                        dbg_print(DbgLevel::TRACE, "sweep: channel " + std::to_string(p.channel_number) + " of " +
                                                       std::to_string(p.channels) + " (ch " + std::to_string(p.channel) +
                                                       "), about " + std::to_string(static_cast<int>(p.seconds_left + 0.5)) +
                                                       " s left");
                      },
                      [this](const SweepRow& row) { *io.out << row_text(row) << std::endl; }});
  if (auto problem = sweep.prepare(default_golden_opener(*this))) return refuse(*problem);
  // Ctrl-C or SIGTERM ends the sweep as Stop does: both chips idle, the rows done written.
  std::optional<StopSignals> signals;
  // Signals are watched only when enabled; otherwise a default stop_token, which can never be
  // stopped, leaves the callback unused.
  if (g_stop_on_signals) signals.emplace();
  // Declared after sweep and signals, so it is destroyed first and the callback cannot reach a
  // destroyed sweep.
  const std::stop_callback on_signal(signals ? signals->token() : std::stop_token{}, [&sweep] { sweep.request_stop(); });
  // Taken just before the run; conditions_text stamps it into the CSV header.
  const auto started = std::chrono::system_clock::now();
  const SweepResult result = sweep.run();
  g_stop_signal = signals ? signals->signal() : 0;
  const std::string summary = summary_text(result.rows);
  *io.out << summary << std::endl;
  for (const SweepRow& row : result.rows) command_result.add_row("rows", row_values(row));
  // An ending reason is logged but the sweep's rows are still reported and written, so partial
  // results are kept.
  if (!result.ended_by.empty()) refuse(result.ended_by);
  bool csv_written = false;
  if (csv_path) {
    // The CSV is written for stopped or failed runs too, holding the rows done.
    if (auto failure = write_csv_file(*csv_path, csv_text(result.rows, conditions_text(*settings, port, started))))
      refuse(*failure);
    else
      csv_written = true;
  }
  if (result.stopped)
    *io.out << "sweep stopped after " << result.rows.size() << " of " << settings->channels.size()
            << " channels; the chips' tests are ended" << (csv_written ? "; the rows done are in " + *csv_path : "")
            << std::endl;
  // Passing needs every row to pass, no ending reason and no stop request, so a stopped sweep
  // fails even if its rows all passed.
  const bool passed = all_passed(result.rows) && result.ended_by.empty() && !result.stopped;
  if (!passed) {
    command_result.set_failure(result.stopped ? summary + " (stopped)" : summary);
    radio::note_failure();
  }
  return passed;
}

}  // namespace app_cmds
