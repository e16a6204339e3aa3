#include "records/records_target.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace records {

namespace {

constexpr const char* POSTGRES_SCHEMES[] = {"postgresql://", "postgres://"};
constexpr const char* SQLITE_SCHEME = "sqlite:";
// Connection keywords that carry a secret: they never go on a command line, in a shell history
// or a log.
constexpr const char* SECRET_KEYWORDS[] = {"password", "sslpassword"};
constexpr const char* NO_PASSWORD_HERE = "a password does not go in the records URL: set PGPASSWORD or use ~/.pgpass";
constexpr const char* URL_FORM = "postgresql://[user@]host[:port]/database[?param=value...]";

bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

std::optional<RecordsTarget> refuse(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

// The parameters libpq reads from `text`, %-escapes decoded; nothing when it reads none.
std::optional<std::map<std::string, std::string>> libpq_parameters(const std::string& text) {
  char* parse_error = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &parse_error);
  // The error text is freed on success and failure alike and is never read.
  PQfreemem(parse_error);  // its text may quote the URL: never shown
  if (!options) return std::nullopt;
  std::map<std::string, std::string> given;
  // The option array ends at a null keyword. Only options that carry a value are kept.
  for (const PQconninfoOption* option = options; option->keyword; ++option)
    if (option->val) given[option->keyword] = option->val;
  PQconninfoFree(options);
  return given;
}

std::optional<RecordsTarget> postgres_target(const std::string& text, std::string* error) {
  const auto given = libpq_parameters(text);
  if (!given) return refuse(error, std::string("the records URL is not one PostgreSQL reads (a bad %-escape or an unknown parameter): ") + URL_FORM);
  for (const char* secret : SECRET_KEYWORDS)
    if (given->count(secret)) return refuse(error, NO_PASSWORD_HERE);
  if (auto database = given->find("dbname"); database == given->end() || database->second.empty())
    return refuse(error, "the records URL names no database: postgresql://[user@]host[:port]/DATABASE");
  return RecordsTarget{Engine::POSTGRESQL, text};
}

// `keyword = value ...`, libpq's other way of naming a server: it would be taken for a file name,
// and it may hold a password.
bool looks_like_keywords(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  // "host=a dbname=b" stops at index 4, which is '=', so it is taken for keywords. "data.db" stops
  // at '.', and " =x" gives end == start, so neither is.
  const size_t end = text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_", start);
  if (end == start || end == std::string::npos) return false;
  const size_t equals = text.find_first_not_of(" \t", end);
  return equals != std::string::npos && text[equals] == '=';
}

}  // namespace

std::string RecordsTarget::shown() const {
  if (engine == Engine::SQLITE) return location;
  auto given = libpq_parameters(location).value_or(std::map<std::string, std::string>());
  const std::string user = given["user"].empty() ? "" : given["user"] + "@";
  const std::string port = given["port"].empty() ? "" : ":" + given["port"];
  return "postgresql://" + user + given["host"] + port + "/" + given["dbname"];
}

std::optional<RecordsTarget> parse_records_target(const std::string& text, std::string* error) {
  if (text.empty()) return refuse(error, "an empty records URL");
  for (const char* scheme : POSTGRES_SCHEMES)
    if (starts_with(text, scheme)) return postgres_target(text, error);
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
  if (looks_like_keywords(text))
    return refuse(error, std::string("a libpq keyword string is not taken (it could hold a password); give ") + URL_FORM +
                             ", the password in PGPASSWORD or ~/.pgpass, or sqlite:PATH for a file of that name");
  // Anything else, relative paths included, is a SQLite file.
  return RecordsTarget{Engine::SQLITE, text};
}

std::optional<RecordsTarget> records_target_for(const std::optional<std::string>& option, const std::string& dir,
                                                std::string* error) {
  if (option) return parse_records_target(*option, error);
  // An empty SONDEL_RECORDS is treated as unset.
  if (const char* from_environment = std::getenv(ENV_RECORDS); from_environment && *from_environment)
    return parse_records_target(from_environment, error);
  return RecordsTarget{Engine::SQLITE, (std::filesystem::path(dir) / DEFAULT_SQLITE_FILE).string()};
}

}  // namespace records
