#pragma once
// Puts journal lines (the records of results.jsonl) into the records database: one transaction
// per cycle, keyed by the cycle's id, so a line sent twice is stored once.
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "records/database.h"

namespace records {

// REFUSED: the database (or the check before it) will never take this record's content; it is
// set aside rather than tried again, so the records after it go on.
enum class StoreResult { STORED, ALREADY_STORED, NOT_A_RECORD, REFUSED };

// The key of a cycle: the station, the slot's port (two programs on one station never share a
// port) and the start to the millisecond. Taken from the record, so a journal line and its row
// always agree, also for lines written before the database was there.
std::optional<std::string> cycle_id_of(const std::string& journal_line);

class RecordStore {
 public:
  // Connects and brings the schema up to date; throws DatabaseError.
  explicit RecordStore(const RecordsTarget& target);
  explicit RecordStore(std::unique_ptr<Database> database);
  // Throws DatabaseError when the database cannot take it now; nothing is stored then. REFUSED
  // gives the reason in `refusal`.
  StoreResult store_line(const std::string& journal_line, std::string* refusal = nullptr);
  Database& database() { return *database_; }

 private:
  // The cycle, its tests and the whole line in one transaction: all or nothing.
  StoreResult insert(const nlohmann::json& object, const std::string& journal_line);
  std::unique_ptr<Database> database_;
};

}  // namespace records
