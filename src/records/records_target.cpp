#include "records/records_target.h"

#include <cstdlib>
#include <filesystem>

namespace records {

namespace {

constexpr const char* POSTGRES_SCHEMES[] = {"postgresql://", "postgres://"};
constexpr const char* SQLITE_SCHEME = "sqlite:";

bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

std::optional<RecordsTarget> refuse(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

// The authority and path of a PostgreSQL URI: a database name is required, a password is refused
// so it never sits in a command line, a shell history or a log.
std::optional<RecordsTarget> postgres_target(const std::string& text, size_t scheme_size, std::string* error) {
  const std::string rest = text.substr(scheme_size);
  const size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos)
    return refuse(error, "a password does not go in the records URL: set PGPASSWORD or use ~/.pgpass");
  const std::string path = slash == std::string::npos ? "" : rest.substr(slash + 1);
  const std::string database = path.substr(0, path.find('?'));
  if (database.empty())
    return refuse(error, "the records URL names no database: postgresql://[user@]host[:port]/DATABASE");
  if (text.find("password=") != std::string::npos)
    return refuse(error, "a password does not go in the records URL: set PGPASSWORD or use ~/.pgpass");
  return RecordsTarget{Engine::POSTGRESQL, text};
}

}  // namespace

std::optional<RecordsTarget> parse_records_target(const std::string& text, std::string* error) {
  if (text.empty()) return refuse(error, "an empty records URL");
  for (const char* scheme : POSTGRES_SCHEMES)
    if (starts_with(text, scheme)) return postgres_target(text, std::string(scheme).size(), error);
  if (starts_with(text, SQLITE_SCHEME)) {
    std::string path = text.substr(std::string(SQLITE_SCHEME).size());
    if (starts_with(path, "//")) path = path.substr(2);  // sqlite:///abs/path
    if (path.empty()) return refuse(error, "the records URL names no SQLite file: sqlite:PATH");
    return RecordsTarget{Engine::SQLITE, path};
  }
  const size_t scheme_end = text.find("://");
  if (scheme_end != std::string::npos)
    return refuse(error, "unknown records URL scheme '" + text.substr(0, scheme_end) +
                             "': use postgresql://[user@]host[:port]/database or a SQLite file");
  return RecordsTarget{Engine::SQLITE, text};
}

std::optional<RecordsTarget> records_target_for(const std::optional<std::string>& option, const std::string& dir,
                                                std::string* error) {
  if (option) return parse_records_target(*option, error);
  if (const char* from_environment = std::getenv(ENV_RECORDS); from_environment && *from_environment)
    return parse_records_target(from_environment, error);
  return RecordsTarget{Engine::SQLITE, (std::filesystem::path(dir) / DEFAULT_SQLITE_FILE).string()};
}

}  // namespace records
