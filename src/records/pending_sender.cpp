#include "records/pending_sender.h"

#include <QCryptographicHash>
#include <algorithm>
#include <fstream>

#include "records/record_store.h"
#include "utility/dbg_print.h"

namespace records {

namespace {

uint64_t read_mark(const std::filesystem::path& file) {
  std::ifstream in(file);
  uint64_t offset = 0;
  return in >> offset ? offset : 0;
}

// Complete lines from `offset` on (a torn tail without its line feed is not one yet), each with
// the offset just past it.
std::vector<std::pair<std::string, uint64_t>> lines_after(const std::filesystem::path& journal, uint64_t offset) {
  std::vector<std::pair<std::string, uint64_t>> lines;
  std::ifstream in(journal, std::ios::binary);
  if (!in || !in.seekg(std::streamoff(offset))) return lines;
  std::string line;
  while (std::getline(in, line) && !in.eof()) {
    offset += line.size() + 1;
    lines.emplace_back(std::move(line), offset);
  }
  return lines;
}

}  // namespace

std::filesystem::path PendingSender::mark_path(const std::filesystem::path& journal, const RecordsTarget& target) {
  const std::string where = target.engine == Engine::SQLITE
                                ? std::filesystem::absolute(target.location).lexically_normal().string()
                                : target.location;
  const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(where), QCryptographicHash::Sha256);
  return journal.string() + ".sent-" + hash.toHex().left(12).toStdString();
}

PendingSender::PendingSender(std::filesystem::path journal, RecordsTarget target, SenderTimings timings)
    : journal_(std::move(journal)),
      mark_file_(mark_path(journal_, target)),
      target_(std::move(target)),
      timings_(timings),
      mark_(read_mark(mark_file_)) {}

PendingSender::~PendingSender() { stop(); }

void PendingSender::start() {
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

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

size_t PendingSender::waiting() const {
  uint64_t mark;
  {
    std::lock_guard lock(mutex_);
    mark = mark_;
  }
  return lines_after(journal_, mark).size();
}

bool PendingSender::failing() const {
  std::lock_guard lock(mutex_);
  return !last_failure_.empty();
}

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
  changed_.wait_for(lock, stop, wait, [this] { return poke_; });
  poke_ = false;
}

void PendingSender::report_failure(const std::string& why) {
  bool first;
  {
    std::lock_guard lock(mutex_);
    ++failures_;
    first = why != last_failure_;
    last_failure_ = why;
  }
  changed_.notify_all();
  // Once per kind of failure: a server away for an hour is one line, not thousands.
  if (first) dbg_print(DbgLevel::ERROR, "records: " + why + "; " + std::to_string(waiting()) + " waiting for the database");
}

void PendingSender::save_mark(uint64_t offset) {
  {
    std::lock_guard lock(mutex_);
    mark_ = offset;
    ++progress_;
  }
  changed_.notify_all();
  // Written whole then renamed: a kill leaves the old mark, and a record sent again is stored once.
  const std::filesystem::path temporary = mark_file_.string() + ".new";
  std::ofstream(temporary, std::ios::trunc) << offset << "\n";
  std::error_code ignored;
  std::filesystem::rename(temporary, mark_file_, ignored);
}

bool PendingSender::send_waiting(std::stop_token stop) {
  uint64_t mark;
  {
    std::lock_guard lock(mutex_);
    mark = mark_;
  }
  const auto lines = lines_after(journal_, mark);
  if (lines.empty()) return true;
  try {
    // A stop request ends a wait for the server at once: the program is never held by it.
    if (!store_) store_ = std::make_unique<RecordStore>(connect(target_, Access::READ_WRITE, stop));
    for (const auto& [line, next] : lines) {
      if (stop.stop_requested()) return true;
      // A line that is no record (a torn one) is passed over, as the yield figures pass it over.
      store_->store_line(line);
      save_mark(next);
    }
  } catch (const DatabaseError& error) {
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
    retry = std::min(retry * 2, timings_.longest_retry);
  }
  store_.reset();  // the connection belongs to this thread
}

}  // namespace records
