#include "line/station.h"

#include <set>

#include "utility/dbg_print.h"

namespace line {

std::optional<std::string> check_ports(const std::vector<std::string>& ports) {
  if (ports.empty()) return "no port given";
  if (ports.size() > size_t(MAX_SLOTS))
    return std::to_string(ports.size()) + " ports given; a station has at most " + std::to_string(MAX_SLOTS) + " slots";
  std::set<std::string> seen;
  for (const std::string& port : ports) {
    if (port.empty()) return "an empty port name";
    if (!seen.insert(port).second) return "port " + port + " named twice";
  }
  return std::nullopt;
}

Station::Station(LineSettings settings, const std::vector<std::string>& ports, const DisplayFor& display_for)
    : settings_(std::move(settings)),
      records_(settings_.dir / RECORD_FILE),
      threads_(ports.size()),
      busy_(new std::atomic<bool>[ports.size()]),
      last_records_(ports.size()) {
  for (size_t i = 0; i < ports.size(); ++i) {
    const int number = int(i) + 1;
    slots_.push_back(std::make_unique<Slot>(number, ports[i], settings_, display_for(number)));
    busy_[i].store(false);
  }
}

Station::~Station() {
  for (std::jthread& thread : threads_)
    if (thread.joinable()) thread.join();
}

void Station::prepare(std::ostream& out) {
  for (auto& slot : slots_) slot->prepare(out);
}

bool Station::busy(int number) const { return busy_[size_t(number - 1)].load(); }

bool Station::start(int number, VerdictGiver& verdicts, Finished finished) {
  const size_t i = size_t(number - 1);
  if (busy_[i].exchange(true)) return false;
  if (threads_[i].joinable()) threads_[i].join();  // the last cycle has ended: only its exit is left
  threads_[i] = std::jthread([this, i, &verdicts, finished = std::move(finished)] {
    const CycleRecord record = slots_[i]->run_cycle(verdicts);
    keep(record);
    last_records_[i] = record;
    busy_[i].store(false);
    if (finished) finished(record);
  });
  return true;
}

void Station::wait(int number) {
  std::jthread& thread = threads_[size_t(number - 1)];
  if (thread.joinable()) thread.join();
}

std::vector<CycleRecord> Station::run_all(VerdictGiver& verdicts) {
  for (size_t number = 1; number <= slots_.size(); ++number) start(int(number), verdicts);
  for (size_t number = 1; number <= slots_.size(); ++number) wait(int(number));
  return last_records_;
}

void Station::keep(const CycleRecord& record) {
  // One line for both: the tally counts exactly what the file holds.
  const std::string line = record_line(record);
  if (auto problem = records_.append_line(line)) {
    // The cycle's outcome stands and its CSV file is written; only the record is missing.
    const std::string text = "slot " + std::to_string(record.slot) + ": record not written: " + *problem;
    dbg_print(DbgLevel::ERROR, text);
    slots_[size_t(record.slot - 1)]->report_status(text);
  }
  std::lock_guard lock(tally_mutex_);
  tally_.add_line(line);
}

YieldReport Station::tally() const {
  std::lock_guard lock(tally_mutex_);
  return tally_.report();
}

}  // namespace line
