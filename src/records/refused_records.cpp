/*
 * Writes refused records, with the time, the database's shown name and the reason, as lines of
 * results.rejected.jsonl beside the journal, and words the summary line that points the operator
 * to that file.
 */
#include "records/refused_records.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "line/cycle_record.h"
#include "records/line_figures.h"

namespace records {

std::filesystem::path refused_file_for(const std::filesystem::path& journal) { return journal.parent_path() / REFUSED_FILE; }

std::optional<std::string> set_aside(const std::filesystem::path& journal, const std::string& journal_line,
                                     const std::string& reason, const std::string& database) {
  nlohmann::ordered_json entry{{"refused_at", time_text(std::chrono::system_clock::now())},
                               {"database", database},
                               {"reason", reason},
                               {"record", nlohmann::ordered_json::parse(journal_line, nullptr, false)}};
  // Writes a single line with no indentation, and invalid UTF-8 is replaced rather than thrown on.
  return line::RecordFile(refused_file_for(journal)).append_line(entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

std::string refused_summary(size_t count, const std::filesystem::path& journal) {
  // Named as the operator knows it: by its name alone beside a journal in the working directory.
  std::error_code error;
  // An empty parent means a bare file name. If the equivalence check fails, the error code gives
  // false and the full path is shown.
  const bool here = journal.parent_path().empty() || std::filesystem::equivalent(journal.parent_path(), ".", error);
  return "records: " + std::to_string(count) + " refused by the database, see " +
         (here ? std::string(REFUSED_FILE) : refused_file_for(journal).string());
}

}  // namespace records
