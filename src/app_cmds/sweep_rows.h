#pragma once
// One channel of a channel sweep as a measurement: the packet error rate with its unit, its
// limit and its outcome, and the texts the shell, the CSV file and the window show of it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "co_hci/ble_channels.h"

namespace app_cmds::sweep {

enum class SweepOutcome { PASS, FAIL, ERROR };
const char* outcome_text(SweepOutcome outcome);

struct SweepRow {
  int channel = 0;
  int freq_mhz = 0;
  // By the transmitter's count, or the packets the generator was set to send; none on an ERROR
  // row whose count could not be read, so no other channel's count is ever shown for it.
  std::optional<int64_t> sent;
  std::optional<int64_t> received;
  std::optional<double> per_pct;  // none when the channel could not be measured
  double limit_pct = 0;           // pass while the PER is at most this
  SweepOutcome outcome = SweepOutcome::ERROR;
  std::string note;               // why an ERROR row has no result
};

inline constexpr double DEFAULT_PER_LIMIT_PCT = 30.8;  // receiver sensitivity limit of the RF-PHY tests

// PER = 1 - received / sent, at least 0; nothing sent gives an ERROR row (nothing was measured).
SweepRow measured_row(int channel, int64_t sent, int64_t received, double limit_pct);
// A channel whose exchanges failed: the station's fault, never the device's.
SweepRow error_row(int channel, std::optional<int64_t> sent, std::optional<int64_t> received, double limit_pct,
                   std::string note);

// "ch 12  2426 MHz  sent 32  received 30  PER 6.25 %  PASS"
std::string row_text(const SweepRow& row);
// "sweep: 38 of 40 channels passed, 1 failed, 1 ERROR; worst channel 18 (2438 MHz) PER 56.25 %"
std::string summary_text(const std::vector<SweepRow>& rows);
// One header line, then one line per row beginning with the channel number. A `comment` (the
// sweep's conditions) goes first as a line starting with '#', which spreadsheet readers skip.
// When a row has a note (an ERROR row's reason) every row gets a last column "note".
std::string csv_text(const std::vector<SweepRow>& rows, const std::string& comment = "");
// Why a CSV file cannot be written at `path` (a folder, a missing folder, no right to write, a
// device, FIFO or link to nothing there); nothing when it can. Leaves nothing behind.
std::optional<std::string> csv_path_problem(const std::string& path);
// Whole or not at all: a temporary file beside it, on disk before it is renamed over it.
std::optional<std::string> write_csv_file(const std::string& path, const std::string& text);
// Every row passed (and there is at least one).
bool all_passed(const std::vector<SweepRow>& rows);

}  // namespace app_cmds::sweep
