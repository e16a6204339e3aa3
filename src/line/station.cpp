#include "line/station.h"

#include <netdb.h>
#include <sys/socket.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "io_inf/port_address.h"

#include "utility/dbg_print.h"

namespace line {

namespace {

// The addresses a network port's host stands for, each with the port number; the name itself
// when it does not resolve.
std::set<std::string> network_endpoints(const std::string& port) {
  NetworkAddress address;
  try {
    address = parse_network_address(port);
  } catch (const std::exception&) {
    return {port};
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(address.host.c_str(), nullptr, &hints, &found) != 0) return {port};
  std::set<std::string> endpoints;
  for (const addrinfo* one = found; one; one = one->ai_next) {
    char host[NI_MAXHOST];
    if (::getnameinfo(one->ai_addr, one->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
      endpoints.insert(std::string(host) + " port " + std::to_string(address.port));
  }
  ::freeaddrinfo(found);
  return endpoints.empty() ? std::set<std::string>{port} : endpoints;
}

// What a port name leads to: the device file of a local name (a name of nothing on disk stands
// for itself), every address and port of a network name.
std::set<std::string> endpoints_of(const std::string& port) {
  if (is_network_port(port)) return network_endpoints(port);
  std::error_code error;
  const std::filesystem::path device = std::filesystem::canonical(port, error);
  return {error ? port : device.string()};
}

std::string too_many_slots(size_t count) {
  return std::to_string(count) + " slots asked for; a station has at most " + std::to_string(MAX_SLOTS) + " slots";
}

std::string slot_prefix(int slot) { return "slot " + std::to_string(slot) + ": "; }

// Each line of `text` as the slot's own.
void each_line(const std::string& text, int slot, const Station::PrepareLine& line) {
  std::istringstream lines(text);
  for (std::string one; std::getline(lines, one);)
    if (!one.empty()) line(slot, one);
}

}  // namespace

std::optional<std::string> check_ports(const std::vector<std::string>& ports) {
  if (ports.empty()) return "no port given";
  if (ports.size() > size_t(MAX_SLOTS))
    return std::to_string(ports.size()) + " ports given; a station has at most " + std::to_string(MAX_SLOTS) + " slots";
  std::map<std::string, std::string> seen;  // what a name leads to, and the first name that did
  for (const std::string& port : ports) {
    if (port.empty()) return "an empty port name";
    for (const std::string& endpoint : endpoints_of(port)) {
      const auto [first, inserted] = seen.emplace(endpoint, port);
      if (inserted || first->second == port) continue;
      return "ports " + first->second + " and " + port + " are the same port";
    }
  }
  std::set<std::string> names;
  for (const std::string& port : ports)
    if (!names.insert(port).second) return "port " + port + " named twice";
  return std::nullopt;
}

std::optional<std::string> check_slots(const std::vector<std::string>& ports, int sim_count) {
  if (sim_count > MAX_SLOTS) return too_many_slots(size_t(sim_count));
  if (sim_count > 0) return std::nullopt;  // the virtual chips' ports are all different
  return check_ports(ports);
}

Station::Station(LineSettings settings, const std::vector<std::string>& ports, const DisplayFor& display_for)
    : settings_(std::move(settings)),
      records_(settings_.dir / RECORD_FILE),
      threads_(ports.size()),
      busy_(new std::atomic<bool>[ports.size()]),
      last_records_(ports.size()) {
  for (size_t i = 0; i < ports.size(); ++i) {
    const int number = int(i) + 1;
    slots_.push_back(std::make_unique<Slot>(number, ports[i], settings_, display_for(number), tags_));
    busy_[i].store(false);
  }
}

Station::~Station() {
  for (std::jthread& thread : threads_)
    if (thread.joinable()) thread.join();
}

void Station::prepare(std::ostream& out) {
  std::mutex out_mutex;
  std::vector<std::jthread> preparing;
  for (auto& slot : slots_)
    preparing.emplace_back([&slot, &out, &out_mutex] {
      const dbg::ThreadContext named(slot_prefix(slot->number()));
      std::ostringstream lines;
      slot->prepare(lines);
      std::lock_guard lock(out_mutex);
      each_line(lines.str(), slot->number(), [&out](int number, const std::string& line) {
        out << "slot " << number << ": " << line << std::endl;
      });
    });
}

bool Station::busy(int number) const { return busy_[size_t(number - 1)].load(); }

bool Station::start(int number, VerdictGiver& verdicts, Finished finished) {
  Slot& slot = *slots_.at(size_t(number - 1));
  return start_on_thread(number, [&slot, &verdicts] { return slot.run_cycle(verdicts); }, std::move(finished));
}

bool Station::start_on_thread(int number, std::function<CycleRecord()> cycle, Finished finished) {
  const size_t i = size_t(number - 1);
  if (busy_[i].exchange(true)) return false;
  if (threads_[i].joinable()) threads_[i].join();  // the last cycle has ended: only its exit is left
  threads_[i] = std::jthread([this, i, cycle = std::move(cycle), finished = std::move(finished)] {
    const dbg::ThreadContext named(slot_prefix(slots_[i]->number()));
    CycleRecord record = cycle();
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

std::vector<CycleRecord> Station::run_all(VerdictGiver& verdicts, const PrepareLine& prepare_line) {
  for (auto& slot : slots_) {
    Slot& one = *slot;
    start_on_thread(one.number(), [&one, &verdicts, &prepare_line] {
      if (prepare_line) {
        std::ostringstream lines;
        one.prepare(lines);
        each_line(lines.str(), one.number(), prepare_line);
      }
      return one.run_cycle(verdicts);
    }, {});
  }
  for (size_t number = 1; number <= slots_.size(); ++number) wait(int(number));
  return last_records_;
}

void Station::shut_down() {
  for (auto& slot : slots_) slot->shut_down();
}

void Station::hurry() {
  for (auto& slot : slots_) slot->hurry();
}

void Station::keep(CycleRecord& record) {
  // One line for both: the tally counts exactly what the file holds.
  const std::string line = record_line(record);
  if (auto problem = records_.append_line(line)) {
    // The cycle's outcome stands and its CSV file is written; only the record is missing.
    record.record_problem = *problem;
    const std::string text = "slot " + std::to_string(record.slot) + ": record not written: " + *problem;
    dbg_print(DbgLevel::ERROR, text);
    slots_[size_t(record.slot - 1)]->report_status(text);
    return;  // the tally counts what the file holds
  }
  std::lock_guard lock(tally_mutex_);
  tally_.add_line(line);
}

YieldReport Station::tally() const {
  std::lock_guard lock(tally_mutex_);
  return tally_.report();
}

}  // namespace line
