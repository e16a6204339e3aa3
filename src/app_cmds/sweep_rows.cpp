/*
 * Turns one channel's packet counts into a row with its PER and outcome, and renders rows as a
 * console line, a one-line summary and CSV text. measured_row and error_row both start from
 * counted_row, which leaves the PER empty and the outcome ERROR until measured_row fills them in.
 * The text functions only read rows. csv_path_problem checks a path before a sweep, and
 * write_csv_file hands the finished text to the whole-file writer.
 */
#include "app_cmds/sweep_rows.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "utility/atomic_file.h"

namespace app_cmds::sweep {

namespace {

// Pairs each outcome with its printed name. outcome_text searches this table, so an outcome
// missing from it prints as ERROR.
struct OutcomeName {
  SweepOutcome outcome;
  const char* text;
};
constexpr std::array<OutcomeName, 3> OUTCOME_NAMES{{
    {SweepOutcome::PASS, "PASS"},
    {SweepOutcome::FAIL, "FAIL"},
    {SweepOutcome::ERROR, "ERROR"},
}};

// `format` takes the one number, e.g. "%.2f".
std::string number_text(const char* format, double value) {
  // 32 bytes hold any "%g" result and any "%.2f" of a PER up to 100; snprintf truncates a longer
  // result rather than overrun the buffer.
  char buf[32];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// PER with two decimals; the limit as it was given (30.8, not 30.80).
std::string fixed2(double value) { return number_text("%.2f", value); }
// %g drops trailing zeros and keeps six significant digits: 30.8 prints as "30.8" and 5 as "5".
std::string limit_text(double value) { return number_text("%g", value); }

// The text for a missing count depends on the caller: "-" in the console line, an empty cell in
// the CSV.
std::string count_text(const std::optional<int64_t>& count, const char* unknown) {
  return count ? std::to_string(*count) : unknown;
}

// A note may hold commas or quotes: quoted as spreadsheets read it.
std::string csv_field(const std::string& text) {
  // Example: a"b,c becomes "a""b,c", with every quote doubled and the whole text wrapped in
  // quotes. Text without a comma, quote or newline stays bare.
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// Leaves per_pct empty and the outcome at its ERROR default; each caller decides both.
SweepRow counted_row(int channel, std::optional<int64_t> sent, std::optional<int64_t> received, double limit_pct) {
  SweepRow row;
  row.channel = channel;
  row.freq_mhz = ble_channel_freq_mhz(channel);
  row.sent = sent;
  row.received = received;
  row.limit_pct = limit_pct;
  return row;
}

}  // namespace

const char* outcome_text(SweepOutcome outcome) {
  for (const auto& entry : OUTCOME_NAMES)
    if (entry.outcome == outcome) return entry.text;
  return "ERROR";
}


SweepRow measured_row(int channel, int64_t sent, int64_t received, double limit_pct) {
  // The counts are kept on the error row, so a sent count of zero still shows in the output.
  if (sent <= 0) return error_row(channel, sent, received, limit_pct, "no packets sent");
  SweepRow row = counted_row(channel, sent, received, limit_pct);
  // More received than sent (a packet from a neighbour, a count read late) is no error at all.
  // Lost packets times 100 over sent: exact at a limit such as 308 of 1000, where 1 - 692 / 1000
  // would land a rounding step above 30.8 and fail the channel.
  const int64_t lost = std::max<int64_t>(0, sent - received);
  row.per_pct = static_cast<double>(lost) * 100.0 / static_cast<double>(sent);
  // Example: sent 32 and received 30 give lost 2 and a PER of 6.25, a PASS under 30.8. Received 35
  // clamps lost, and so the PER, to 0.
  row.outcome = *row.per_pct <= limit_pct ? SweepOutcome::PASS : SweepOutcome::FAIL;
  return row;
}

SweepRow error_row(int channel, std::optional<int64_t> sent, std::optional<int64_t> received, double limit_pct,
                   std::string note) {
  SweepRow row = counted_row(channel, sent, received, limit_pct);
  row.outcome = SweepOutcome::ERROR;
  row.note = std::move(note);
  return row;
}

std::string row_text(const SweepRow& row) {
  std::string text = "ch " + std::to_string(row.channel) + "  " + std::to_string(row.freq_mhz) + " MHz  sent " +
                     count_text(row.sent, "-") + "  received " + count_text(row.received, "-") + "  PER ";
  text += row.per_pct ? fixed2(*row.per_pct) + " %" : std::string("-");
  text += std::string("  ") + outcome_text(row.outcome);
  if (!row.note.empty()) text += " (" + row.note + ")";
  return text;
}

std::string summary_text(const std::vector<SweepRow>& rows) {
  const auto count = [&](SweepOutcome outcome) {
    return std::count_if(rows.begin(), rows.end(), [&](const SweepRow& r) { return r.outcome == outcome; });
  };
  std::string text = "sweep: " + std::to_string(count(SweepOutcome::PASS)) + " of " + std::to_string(rows.size()) +
                     " channels passed";
  // The failed and ERROR parts appear only when their counts are not zero.
  if (const auto failed = count(SweepOutcome::FAIL)) text += ", " + std::to_string(failed) + " failed";
  if (const auto errors = count(SweepOutcome::ERROR)) text += ", " + std::to_string(errors) + " ERROR";
  // ERROR rows carry no PER and are skipped. Only a strictly higher PER replaces the current
  // worst, so on a tie the earlier row is kept.
  const SweepRow* worst = nullptr;
  for (const auto& row : rows)
    if (row.per_pct && (!worst || *row.per_pct > *worst->per_pct)) worst = &row;
  if (worst)
    text += "; worst channel " + std::to_string(worst->channel) + " (" + std::to_string(worst->freq_mhz) +
            " MHz) PER " + fixed2(*worst->per_pct) + " %";
  return text;
}

std::string csv_text(const std::vector<SweepRow>& rows, const std::string& comment) {
  // The note column is all or nothing, so every line has the same number of cells.
  const bool notes = std::any_of(rows.begin(), rows.end(), [](const SweepRow& r) { return !r.note.empty(); });
  std::string text = comment.empty() ? "" : "# " + comment + "\n";
  text += std::string("channel,freq_mhz,sent,received,per_pct,limit_pct,outcome") + (notes ? ",note" : "") + "\n";
  for (const auto& row : rows) {
    text += std::to_string(row.channel) + "," + std::to_string(row.freq_mhz) + "," + count_text(row.sent, "") + "," +
            count_text(row.received, "") + "," + (row.per_pct ? fixed2(*row.per_pct) : "") + "," +
            limit_text(row.limit_pct) + "," + outcome_text(row.outcome) + (notes ? "," + csv_field(row.note) : "") +
            "\n";
  }
  return text;
}

std::optional<std::string> csv_path_problem(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  // The checks run from the cheapest up to the writer's own test. The error_code overloads return
  // false on a failure instead of throwing.
  if (path.empty()) return "no CSV file name given";
  if (fs::is_directory(path, error)) return "the CSV file " + path + " is a folder";
  const fs::path folder = fs::path(path).parent_path();
  // A bare file name has an empty parent, which stands for the current folder, so no folder check
  // is made for it.
  if (!folder.empty() && !fs::is_directory(folder, error))
    return "the folder of the CSV file " + path + " does not exist";
  return atomic_file::write_problem(path);
}

std::optional<std::string> write_csv_file(const std::string& path, const std::string& text) {
  return atomic_file::write_file_whole(path, text);
}

bool all_passed(const std::vector<SweepRow>& rows) {
  // An empty sweep does not count as a pass.
  return !rows.empty() &&
         std::all_of(rows.begin(), rows.end(), [](const SweepRow& r) { return r.outcome == SweepOutcome::PASS; });
}

}  // namespace app_cmds::sweep
