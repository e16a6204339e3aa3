#pragma once
// The command-line modes over the records database: `--yield --records URL` (figures computed by
// the engine), `--records-sync` (journal lines loaded into the database) and, for a headless
// line run, the journal's sender and its "waiting" line.
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/pending_sender.h"

namespace records {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// Options with a value (`--name VALUE` or `--name=VALUE`), switches, and the other words.
struct ModeWords {
  std::map<std::string, std::string> values;
  std::vector<std::string> switches, files;
  std::optional<std::string> value(const std::string& name) const;
};
// Nothing and the reason for an option not in `with_value` or `switches`, or one without its value.
std::optional<ModeWords> split_mode_words(const std::vector<std::string>& words, const std::vector<std::string>& with_value,
                                          const std::vector<std::string>& switches, std::string* error);

// The target of --records (else SONDEL_RECORDS, else results.sqlite here); an error line and
// nothing when it is not one.
std::optional<RecordsTarget> target_from(const std::optional<std::string>& option);

// `sondel --yield --records URL [--since T] [--until T] [--station S] [--board B]`; the exit status.
int yield_command(const std::vector<std::string>& words, std::ostream& out);
// `sondel --records-sync [--records URL] FILE...`; the exit status.
int sync_command(const std::vector<std::string>& words, std::ostream& out);

// A headless run's records: the sender starts before the cycles (so what an earlier run left
// waiting goes first) and, at the end, gets a short while to send the run's own records.
class StationRecords {
 public:
  static constexpr std::chrono::seconds SETTLE_LIMIT{10};
  StationRecords(const std::string& dir, RecordsTarget target);
  // Prints "records: N waiting for the database" when some are.
  void finish(std::ostream& out);

 private:
  std::filesystem::path journal_;
  PendingSender sender_;
};

}  // namespace records
