#pragma once
// Puts journal lines (the records of results.jsonl) into the records database: one transaction
// per cycle, keyed by the cycle's id, so a line sent twice is stored once.
#include <memory>
#include <optional>
#include <string>

#include "records/database.h"

namespace records {

enum class StoreResult { STORED, ALREADY_STORED, NOT_A_RECORD };

// The key of a cycle: the station, the slot's port (two programs on one station never share a
// port) and the start to the millisecond. Taken from the record, so a journal line and its row
// always agree, also for lines written before the database was there.
std::optional<std::string> cycle_id_of(const std::string& journal_line);

class RecordStore {
 public:
  // Connects and brings the schema up to date; throws DatabaseError.
  explicit RecordStore(const RecordsTarget& target);
  explicit RecordStore(std::unique_ptr<Database> database);
  // Throws DatabaseError when the database does not take it; nothing is stored then.
  StoreResult store_line(const std::string& journal_line);
  Database& database() { return *database_; }

 private:
  std::unique_ptr<Database> database_;
};

}  // namespace records
