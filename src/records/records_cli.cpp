/*
 * Command-line entry points over the records database. Both commands split their words with
 * split_mode_words, resolve the target with target_from, and map outcomes to EXIT_OK, EXIT_FAILED
 * or EXIT_USAGE. The yield command connects read-only with long patience, requires the schema at
 * the current version and prints the figures. The sync command pushes each file's lines through
 * one RecordStore, sets refused lines aside and moves each journal's mark forward. StationRecords
 * starts the background sender on construction, then settles and stops it in finish.
 */
#include "records/records_cli.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>

#include "line/cycle_record.h"
#include "records/line_figures.h"
#include "records/record_store.h"
#include "records/refused_records.h"
#include "records/schema.h"
#include "utility/dbg_print.h"

namespace records {

namespace {

constexpr const char* RECORDS = "--records";
constexpr const char* YIELD_USAGE = "usage: sondel --yield --records URL [--since TIME] [--until TIME] [--station S] [--board B]";
constexpr const char* SYNC_USAGE = "usage: sondel --records-sync [--records URL] FILE [FILE ...]";
// The figures over a large history take their time: a frozen server is still given up, but a
// slow statement is not cut off as a station's or a dashboard request's would be.
constexpr Patience FIGURES_PATIENCE{std::chrono::seconds(10), std::chrono::minutes(10)};

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Logs the reason and prints the usage line to stderr. Every call site returns its EXIT_USAGE.
int usage(const std::string& why, const char* usage_line) {
  dbg_print(DbgLevel::ERROR, why);
  std::cerr << usage_line << "\n";
  return EXIT_USAGE;
}

// A member pointer lets one loop parse and store both --since and --until.
struct TimeOption {
  const char* name;
  std::string Filters::*field;
};
constexpr TimeOption TIME_OPTIONS[] = {{"--since", &Filters::since}, {"--until", &Filters::until}};

std::optional<Filters> filters_from(const ModeWords& words, std::string* error) {
  Filters filters;
  for (const TimeOption& option : TIME_OPTIONS) {
    const auto text = words.value(option.name);
    if (!text) continue;
    const auto time = canonical_time(*text);
    if (!time) {
      *error = std::string(option.name) + " '" + *text + "' is not a time: give UTC as 2026-12-16 or 2026-12-16T23:00";
      return std::nullopt;
    }
    // Stores the canonical form, not the text the user typed.
    filters.*option.field = *time;
  }
  // Station and board are passed on as given, with no check.
  filters.station = words.value("--station");
  filters.board = words.value("--board");
  return filters;
}

}  // namespace

std::optional<std::string> ModeWords::value(const std::string& name) const {
  auto found = values.find(name);
  return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
}

std::optional<ModeWords> split_mode_words(const std::vector<std::string>& words, const std::vector<std::string>& with_value,
                                          const std::vector<std::string>& switches, std::string* error) {
  ModeWords split;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Any word not starting with "--" counts as a file.
    if (word.rfind("--", 0) != 0) {
      split.files.push_back(word);
      continue;
    }
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    // A switch written with "=" is not taken as a switch. Unless it is also in with_value, it
    // fails as unknown, so "--yield=1" gives "unknown option --yield".
    if (contains(switches, name) && equals == std::string::npos) {
      split.switches.push_back(name);
    } else if (!contains(with_value, name)) {
      *error = "unknown option " + name;
      return std::nullopt;
    } else if (equals != std::string::npos) {
      // A repeated option keeps its last value.
      split.values[name] = word.substr(equals + 1);
    } else if (i + 1 < words.size()) {
      // The next word is taken as the value even when it starts with "--", so "--since --station"
      // sets since to "--station".
      split.values[name] = words[++i];
    } else {
      *error = name + " needs a value";
      return std::nullopt;
    }
  }
  return split;
}

std::optional<RecordsTarget> target_from(const std::optional<std::string>& option) {
  std::string error;
  // The working directory is where the default results.sqlite is looked for.
  auto target = records_target_for(option, std::filesystem::current_path().string(), &error);
  if (!target) dbg_print(DbgLevel::ERROR, "--records: " + error);
  return target;
}

int yield_command(const std::vector<std::string>& words, std::ostream& out) {
  std::string error;
  const auto split = split_mode_words(words, {RECORDS, "--since", "--until", "--station", "--board"}, {"--yield"}, &error);
  if (!split) return usage(error, YIELD_USAGE);
  if (!split->files.empty()) return usage("--yield --records reads the database, not files", YIELD_USAGE);
  const auto filters = filters_from(*split, &error);
  if (!filters) return usage(error, YIELD_USAGE);
  const auto target = target_from(split->value(RECORDS));
  if (!target) return EXIT_USAGE;
  try {
    const auto database = connect(*target, Access::READ_ONLY, {}, FIGURES_PATIENCE);
    // READ throws when the schema is not exactly current and never migrates, which suits the
    // read-only connection.
    prepare_schema(*database, SchemaUse::READ);
    print_line_figures(line_figures(*database, *filters), out);
    return EXIT_OK;
  } catch (const DatabaseError& failure) {
    dbg_print(DbgLevel::ERROR, failure.what());
    return EXIT_FAILED;
  }
}

namespace {

struct SyncCounts {
  // Indexed by int(StoreResult), one slot for each of its four values.
  int by_result[4] = {0, 0, 0, 0};  // by StoreResult
  int of(StoreResult result) const { return by_result[int(result)]; }
};

// Loads one journal; its mark for this database moves to its end when every line up to there is
// in (or set aside), so a station's sender does not send them again. False when it stopped short.
bool sync_file(RecordStore& store, const RecordsTarget& target, const std::filesystem::path& file, SyncCounts& counts,
               std::ostream& out) {
  // Reads from offset 0, so every line is offered again and ones already in count as
  // ALREADY_STORED.
  JournalLines lines(file, 0);
  if (!lines.opened()) {
    dbg_print(DbgLevel::ERROR, "cannot read " + file.string());
    return false;
  }
  int refused = 0;
  while (const auto line = lines.next()) {
    // Blank lines are skipped without being counted.
    if (line->find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string refusal;
    const StoreResult result = store.store_line(*line, &refusal);
    ++counts.by_result[int(result)];
    if (result != StoreResult::REFUSED) continue;
    // If the refused line cannot be kept, the file stops here and its mark is not moved, so the
    // line stays waiting.
    if (const auto problem = set_aside(file, *line, refusal, target.shown())) {
      dbg_print(DbgLevel::ERROR, *problem);
      return false;
    }
    ++refused;
  }
  // Non-blank text left in tail() is counted as skipped, not stored.
  if (lines.tail().find_first_not_of(" \t\r") != std::string::npos) ++counts.by_result[int(StoreResult::NOT_A_RECORD)];
  if (refused) out << refused_summary(size_t(refused), file) << "\n";
  const std::filesystem::path mark_file = PendingSender::mark_path(file, target);
  const JournalMark mark = JournalMark::load(mark_file);
  // The mark is rewritten only when it belongs to other file content or lies behind; it is never
  // moved back.
  if (mark.mismatch(file) || mark.offset < lines.offset()) JournalMark::taken_in(file, lines.offset()).save(mark_file);
  return true;
}

}  // namespace

int sync_command(const std::vector<std::string>& words, std::ostream& out) {
  std::string error;
  const auto split = split_mode_words(words, {RECORDS}, {"--records-sync"}, &error);
  if (!split) return usage(error, SYNC_USAGE);
  if (split->files.empty()) return usage("no journal file given", SYNC_USAGE);
  const auto target = target_from(split->value(RECORDS));
  if (!target) return EXIT_USAGE;
  SyncCounts counts;
  bool all_in = true;
  try {
    RecordStore store(*target);
    // The call comes before && so every file is still tried after one fails.
    for (const std::string& file : split->files) all_in = sync_file(store, *target, file, counts, out) && all_in;
  } catch (const DatabaseError& failure) {
    dbg_print(DbgLevel::ERROR, failure.what());
    all_in = false;
  }
  out << "records: " << counts.of(StoreResult::STORED) << " stored, " << counts.of(StoreResult::ALREADY_STORED)
      << " already there, lines skipped: " << counts.of(StoreResult::NOT_A_RECORD) << "\n";
  // Refused lines fail the exit status even though they were set aside.
  return all_in && counts.of(StoreResult::REFUSED) == 0 ? EXIT_OK : EXIT_FAILED;
}

StationRecords::StationRecords(const std::string& dir, RecordsTarget target)
    : journal_(std::filesystem::path(dir) / line::RECORD_FILE), sender_(journal_, std::move(target)) {
  sender_.start();
}

void StationRecords::finish(std::ostream& out) {
  // Waits up to SETTLE_LIMIT and returns how many records are still unsent. The sender is stopped
  // only after that.
  const size_t waiting = sender_.settle(SETTLE_LIMIT);
  sender_.stop();
  if (waiting > 0) out << "records: " << waiting << " waiting for the database\n";
  if (const size_t refused = sender_.refused()) out << refused_summary(refused, journal_) << "\n";
  out << std::flush;
}

}  // namespace records
