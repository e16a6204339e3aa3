/*
 * Runs a background thread that reads the complete journal lines after a saved mark, hands each to
 * a RecordStore and moves the mark on after every line. mark_, poke_, the failure and progress
 * counters, refused_ and last_failure_ are shared under mutex_, and changed_ wakes both the
 * sender's pauses and settle(). A failed pass is retried after a pause that doubles up to
 * longest_retry, while a successful one polls the journal again after journal_poll. Nothing is
 * sent until start(), and stop() or the destructor joins the thread.
 */
#include "records/pending_sender.h"

#include <QCryptographicHash>
#include <algorithm>

#include "records/record_store.h"
#include "records/refused_records.h"
#include "utility/dbg_print.h"

namespace records {

namespace {

// Reads the journal without the lock, so waiting() may run on any thread.
size_t complete_lines_after(const std::filesystem::path& journal, uint64_t offset) {
  JournalLines lines(journal, offset);
  size_t count = 0;
  while (lines.next()) ++count;
  return count;
}

}  // namespace

// For SQLite the location is made absolute and normalized, so two spellings of one file share a
// mark. The file is the journal path plus ".sent-" and the first 12 hex digits of the SHA-256.
std::filesystem::path PendingSender::mark_path(const std::filesystem::path& journal, const RecordsTarget& target) {
  const std::string where = target.engine == Engine::SQLITE
                                ? std::filesystem::absolute(target.location).lexically_normal().string()
                                : target.location;
  const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(where), QCryptographicHash::Sha256);
  return journal.string() + ".sent-" + hash.toHex().left(12).toStdString();
}

// mark_file_ is built from journal_ after it is moved in, which depends on journal_ being declared
// before mark_file_ and target_.
PendingSender::PendingSender(std::filesystem::path journal, RecordsTarget target, SenderTimings timings)
    : journal_(std::move(journal)),
      mark_file_(mark_path(journal_, target)),
      target_(std::move(target)),
      timings_(timings),
      mark_(JournalMark::load(mark_file_)) {}

PendingSender::~PendingSender() { stop(); }

void PendingSender::start() {
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

// A sender that was never started, or is already joined, has nothing to stop.
void PendingSender::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  changed_.notify_all();
  thread_.join();
}

void PendingSender::notify() {
  {
    std::lock_guard lock(mutex_);
    poke_ = true;
  }
  changed_.notify_all();
}

// The mark is copied under the lock, and the journal is then read without it. A mark from another
// journal counts from offset 0.
size_t PendingSender::waiting() const {
  JournalMark mark;
  {
    std::lock_guard lock(mutex_);
    mark = mark_;
  }
  return complete_lines_after(journal_, mark.mismatch(journal_) ? 0 : mark.offset);
}

size_t PendingSender::refused() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

bool PendingSender::failing() const {
  std::lock_guard lock(mutex_);
  return !last_failure_.empty();
}

// Only failures after this call end the wait. progress_ is taken before counting, so a line stored
// between the count and the wait still wakes it.
size_t PendingSender::settle(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  uint64_t failures_before;
  {
    std::lock_guard lock(mutex_);
    failures_before = failures_;
  }
  notify();
  for (;;) {
    uint64_t progress;
    {
      std::lock_guard lock(mutex_);
      progress = progress_;
    }
    const size_t left = waiting();
    std::unique_lock lock(mutex_);
    if (left == 0 || failures_ > failures_before || !thread_.joinable()) return left;
    const bool moved = changed_.wait_until(lock, until, [&] { return progress_ != progress || failures_ > failures_before; });
    if (!moved) return left;
  }
}

void PendingSender::pause(std::stop_token stop, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // poke_ is cleared, so one notify() shortens only one pause.
  changed_.wait_for(lock, stop, wait, [this] { return poke_; });
  poke_ = false;
}

void PendingSender::report_failure(const std::string& why) {
  bool first;
  {
    std::lock_guard lock(mutex_);
    ++failures_;
    // Logs only when the reason differs from the previous failure.
    first = why != last_failure_;
    last_failure_ = why;
  }
  changed_.notify_all();
  // Once per kind of failure: a server away for an hour is one line, not thousands.
  if (first) dbg_print(DbgLevel::ERROR, "records: " + why + "; " + std::to_string(waiting()) + " waiting for the database");
}

void PendingSender::save_mark(uint64_t offset) {
  const JournalMark mark = JournalMark::taken_in(journal_, offset);
  {
    std::lock_guard lock(mutex_);
    mark_ = mark;
    ++progress_;
  }
  changed_.notify_all();
  // The file is written after the lock is released, so readers never wait on the disk.
  mark.save(mark_file_);
}

uint64_t PendingSender::checked_mark() {
  JournalMark mark;
  {
    std::lock_guard lock(mutex_);
    mark = mark_;
  }
  const auto mismatch = mark.mismatch(journal_);
  if (!mismatch) return mark.offset;
  dbg_print(DbgLevel::WARN, "records: " + journal_.string() + " is not the journal its mark " + mark_file_.filename().string() +
                                " was taken in (" + *mismatch + "); sending it from its start");
  std::lock_guard lock(mutex_);
  mark_ = {};
  return 0;
}

bool PendingSender::send_waiting(std::stop_token stop) {
  JournalLines lines(journal_, checked_mark());
  try {
    while (const auto line = lines.next()) {
      if (stop.stop_requested()) return true;
      // A stop request ends a wait for the server at once: the program is never held by it.
      if (!store_) store_ = std::make_unique<RecordStore>(connect(target_, Access::READ_WRITE, stop));
      // A line that is no record (a torn one) is passed over, as the yield figures pass it over.
      std::string refusal;
      if (store_->store_line(*line, &refusal) == StoreResult::REFUSED) {
        // If setting the line aside fails, the mark stays put and the same line is tried again
        // after the pause.
        if (const auto problem = set_aside(journal_, *line, refusal, target_.shown())) throw DatabaseError(*problem, false);
        dbg_print(DbgLevel::ERROR, "records: the database refused a record (" + refusal + "); it is set aside in " +
                                       refused_file_for(journal_).string());
        std::lock_guard lock(mutex_);
        ++refused_;
      }
      // The mark advances past refused lines too. A restart resends at most the line in flight,
      // which the store keeps once.
      save_mark(lines.offset());
    }
  } catch (const DatabaseError& error) {
    // Dropping the store makes the next line connect again.
    if (error.connection_lost()) store_.reset();
    if (stop.stop_requested()) return true;  // what waits is sent by the next run
    report_failure(error.what());
    return false;
  }
  std::lock_guard lock(mutex_);
  if (!last_failure_.empty()) dbg_print(DbgLevel::INFO, "records: the database takes records again");
  last_failure_.clear();
  return true;
}

void PendingSender::run(std::stop_token stop) {
  std::chrono::milliseconds retry = timings_.first_retry;
  while (!stop.stop_requested()) {
    if (send_waiting(stop)) {
      retry = timings_.first_retry;
      pause(stop, timings_.journal_poll);
      continue;
    }
    pause(stop, retry);
    // With the default timings the pauses are 500, 1000, 2000 … ms, capped at 30000 ms.
    retry = std::min(retry * 2, timings_.longest_retry);
  }
  store_.reset();  // the connection belongs to this thread
}

}  // namespace records
