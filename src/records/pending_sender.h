#pragma once
// Sends the station's journal (results.jsonl) to the records database on its own thread, in
// order, so a cycle never waits for the database. What the database has taken is marked in a
// small file beside the journal; what comes after the mark is waiting. When the database cannot
// take a record the sender tries again with a growing pause; a record sent twice is stored once.
// A record the database refuses for its content is set aside beside the journal and the sender
// goes on with the next.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "records/journal_mark.h"
#include "records/records_target.h"

namespace records {

class RecordStore;

struct SenderTimings {
  std::chrono::milliseconds first_retry{500};
  std::chrono::milliseconds longest_retry{30000};
  // How often the journal is looked at for lines other programs of the station appended.
  std::chrono::milliseconds journal_poll{200};
};

class PendingSender {
 public:
  PendingSender(std::filesystem::path journal, RecordsTarget target, SenderTimings timings = {});
  ~PendingSender();
  PendingSender(const PendingSender&) = delete;
  PendingSender& operator=(const PendingSender&) = delete;

  void start();
  void stop();
  // A line was appended to the journal: send it now rather than at the next look.
  void notify();
  // Complete journal lines after the mark.
  size_t waiting() const;
  // The last try failed: what waits is waiting for the database, not just for its turn.
  bool failing() const;
  // Records the database refused and this sender set aside (refused_file_for the journal).
  size_t refused() const;
  // Gives the sender up to `limit` to send what waits, but no longer than one failed try.
  // The number still waiting.
  size_t settle(std::chrono::milliseconds limit);
  // The file that holds the mark: one per journal and database.
  static std::filesystem::path mark_path(const std::filesystem::path& journal, const RecordsTarget& target);

 private:
  void run(std::stop_token stop);
  bool send_waiting(std::stop_token stop);  // false when the database did not take a line
  void report_failure(const std::string& why);
  void save_mark(uint64_t offset);
  // The mark to send from: the saved one, or the journal's start when the journal is no longer
  // the one it was taken in (said once as a WARN).
  uint64_t checked_mark();
  void pause(std::stop_token stop, std::chrono::milliseconds wait);

  std::filesystem::path journal_, mark_file_;
  RecordsTarget target_;
  SenderTimings timings_;
  std::unique_ptr<RecordStore> store_;

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  JournalMark mark_;
  bool poke_ = false;
  uint64_t failures_ = 0;
  uint64_t progress_ = 0;  // lines taken so far
  size_t refused_ = 0;
  std::string last_failure_;
  std::jthread thread_;
};

}  // namespace records
