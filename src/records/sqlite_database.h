#pragma once
// A station's local SQLite file through Qt SQL's driver. Several programs of one station may
// share the file: writers wait for each other instead of failing at once.
#include <QSqlDatabase>
#include <QSqlQuery>
#include <map>
#include <memory>

#include "records/database.h"

namespace records {

class SqliteDatabase : public Database {
 public:
  SqliteDatabase(const std::string& path, bool read_only);
  ~SqliteDatabase() override;
  Engine engine() const override { return Engine::SQLITE; }
  Rows run(const std::string& sql, const std::vector<Value>& params) override;

 private:
  struct Prepared {
    std::unique_ptr<QSqlQuery> query;
    std::vector<size_t> order;  // which $N each '?' stands for
  };
  Prepared& prepared_for(const std::string& sql);

  QString name_;
  std::map<std::string, Prepared> statements_;
};

}  // namespace records
