/*
 * Puts one SQLite file behind the Database interface through Qt SQL. The constructor opens a
 * connection under a name unique in the process, writable or read-only. run turns each SQL text's
 * $N placeholders into '?' once and keeps one prepared query per text. It binds the parameters as
 * text or NULL and returns every column as text or NULL. The destructor clears the kept queries
 * before it closes and removes the named connection.
 */
#include "records/sqlite_database.h"

#include <QSqlError>
#include <QSqlRecord>
#include <QVariant>
#include <atomic>
#include <cctype>

namespace records {

namespace {

// Qt's SQLite busy timeout, in milliseconds: a statement that meets another program's lock retries
// for up to ten seconds before it fails.
constexpr const char* BUSY_WAIT = "QSQLITE_BUSY_TIMEOUT=10000";
// SQLite's SQLITE_CONSTRAINT, the low byte of every extended constraint code.
constexpr int SQLITE_CONSTRAINT_CODE = 19;

std::string error_text(const QSqlError& error) { return error.text().toStdString(); }

// "$2 ... $1 ... $2" becomes "? ... ? ..." with the order [1, 0, 1]: the driver's own
// placeholders, so one SQL text serves both engines.
std::string positional(const std::string& sql, std::vector<size_t>& order) {
  // For example "a=$2 or b=$12" becomes "a=? or b=?" with order [1, 11]. A '$' not followed by a
  // digit, as in "$x", is copied unchanged.
  std::string out;
  for (size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] != '$' || i + 1 >= sql.size() || !std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
      out += sql[i];
      continue;
    }
    size_t number = 0;
    while (i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) number = number * 10 + size_t(sql[++i] - '0');
    order.push_back(number - 1);
    out += '?';
  }
  return out;
}

}  // namespace

SqliteDatabase::SqliteDatabase(const std::string& path, bool read_only) {
  // Qt keeps connections by name for the whole process, so each object takes a new name. The
  // counter is atomic, so objects built on two threads never share one.
  static std::atomic<int> counter{0};
  name_ = QString("sondel_records_%1").arg(++counter);
  QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", name_);
  if (!database.isValid()) {
    QSqlDatabase::removeDatabase(name_);
    throw DatabaseError("no SQLite driver for Qt SQL (Debian's libqt6sql6-sqlite)", true);
  }
  database.setDatabaseName(QString::fromStdString(path));
  database.setConnectOptions(QString(BUSY_WAIT) + (read_only ? ";QSQLITE_OPEN_READONLY" : ""));
  if (!database.open()) {
    const std::string why = error_text(database.lastError());
    database = QSqlDatabase();
    QSqlDatabase::removeDatabase(name_);
    throw DatabaseError("cannot open the records database " + path + ": " + why, true);
  }
  // The journal is already flushed to disk before the record comes here; WAL lets the dashboard
  // read while a station writes.
  if (read_only) return;
  run("PRAGMA journal_mode=WAL", {});
  run("PRAGMA foreign_keys=ON", {});
}

SqliteDatabase::~SqliteDatabase() {
  statements_.clear();
  {
    QSqlDatabase database = QSqlDatabase::database(name_, false);
    database.close();
  }
  QSqlDatabase::removeDatabase(name_);
}

SqliteDatabase::Prepared& SqliteDatabase::prepared_for(const std::string& sql) {
  // Statements are kept by their original SQL text, and std::map nodes never move, so the returned
  // reference stays valid as others are added. A statement that fails to prepare throws before
  // anything is stored.
  auto found = statements_.find(sql);
  if (found != statements_.end()) return found->second;
  Prepared prepared;
  const std::string text = positional(sql, prepared.order);
  prepared.query = std::make_unique<QSqlQuery>(QSqlDatabase::database(name_, false));
  prepared.query->setForwardOnly(true);
  if (!prepared.query->prepare(QString::fromStdString(text)))
    throw DatabaseError("the records database refused a statement: " + error_text(prepared.query->lastError()), false);
  return statements_.emplace(sql, std::move(prepared)).first->second;
}

Rows SqliteDatabase::run(const std::string& sql, const std::vector<Value>& params) {
  Prepared& prepared = prepared_for(sql);
  QSqlQuery& query = *prepared.query;
  for (size_t i = 0; i < prepared.order.size(); ++i) {
    // Each '?' takes the parameter its $N named, so $1 used twice binds params[0] twice. params.at
    // throws std::out_of_range when the SQL names more parameters than were given.
    const Value& value = params.at(prepared.order[i]);
    query.bindValue(int(i), value ? QVariant(QString::fromStdString(*value)) : QVariant());
  }
  if (!query.exec()) {
    const std::string why = error_text(query.lastError());
    // Extended result codes carry the primary code in the low byte: a unique violation's 2067 &
    // 0xff is 19, so it becomes CONTENT, while a busy database's 5 becomes SERVER.
    const bool constraint = (query.lastError().nativeErrorCode().toInt() & 0xff) == SQLITE_CONSTRAINT_CODE;
    query.finish();
    throw DatabaseError("the records database refused: " + why,
                        constraint ? DatabaseError::Kind::CONTENT : DatabaseError::Kind::SERVER);
  }
  Rows rows;
  const int columns = query.record().count();
  while (query.next()) {
    Row row;
    for (int c = 0; c < columns; ++c) {
      const QVariant value = query.value(c);
      row.push_back(value.isNull() ? Value() : Value(value.toString().toStdString()));
    }
    rows.push_back(std::move(row));
  }
  query.finish();
  return rows;
}

}  // namespace records
