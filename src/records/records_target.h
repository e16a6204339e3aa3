#pragma once
// Where a station's records go: a local SQLite file (the default, nothing to set up) or a
// PostgreSQL server that every station of a line shares.
#include <optional>
#include <string>

namespace records {

inline constexpr const char* DEFAULT_SQLITE_FILE = "results.sqlite";
inline constexpr const char* ENV_RECORDS = "SONDEL_RECORDS";

enum class Engine { SQLITE, POSTGRESQL };

struct RecordsTarget {
  Engine engine = Engine::SQLITE;
  // The SQLite file, or the libpq connection URI (without a password: libpq takes it from
  // PGPASSWORD or ~/.pgpass).
  std::string location;
  // What log lines and the dashboard name: the file, or postgresql://[user@]host[:port]/database
  // without the URL's parameters. Never holds a password.
  std::string shown() const;
};

// `postgresql://[user@]host[:port]/database[?param=value...]` (or `postgres://`), `sqlite:PATH`,
// or a plain file path for SQLite. Nothing and the reason when the text is not one of them. The
// URL is read as libpq reads it, so a password is refused however it is written (in the user
// part, as a parameter, %-escaped); a libpq keyword string (`host=... dbname=...`) is refused
// too, and no reason repeats the text.
std::optional<RecordsTarget> parse_records_target(const std::string& text, std::string* error);

// --records when given, else SONDEL_RECORDS, else results.sqlite in `dir`.
std::optional<RecordsTarget> records_target_for(const std::optional<std::string>& option, const std::string& dir,
                                                std::string* error);

}  // namespace records
