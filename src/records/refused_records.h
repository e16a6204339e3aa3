#pragma once
// Records the database refused for their content (a time out of range, a constraint), kept in a
// file beside the journal with the database's reason, so the records after them are not held up
// and nothing is lost without a word.
#include <filesystem>
#include <optional>
#include <string>

namespace records {

inline constexpr const char* REFUSED_FILE = "results.rejected.jsonl";

std::filesystem::path refused_file_for(const std::filesystem::path& journal);
// Appends {"refused_at", "database", "reason", "record"} as one line; nothing on success, else why
// the line could not be kept (then the record must stay waiting).
std::optional<std::string> set_aside(const std::filesystem::path& journal, const std::string& journal_line,
                                     const std::string& reason, const std::string& database);
// "records: 1 refused by the database, see results.rejected.jsonl"
std::string refused_summary(size_t count, const std::filesystem::path& journal);

}  // namespace records
