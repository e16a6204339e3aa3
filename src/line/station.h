#pragma once
// A station of up to 16 slots sharing one suite: starts cycles on any slot or on all at once,
// writes each finished cycle's record, and keeps the running tally.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "line/slot.h"
#include "line/yield_report.h"

namespace line {

// A port list a station can run: 1 to 16 ports, none named twice, also not under two names (a
// link and its target, two names of one network host). Nothing when it can.
std::optional<std::string> check_ports(const std::vector<std::string>& ports);
// The slots a start asks for, headless or in the window: `sim_count` virtual chips (0: none), or
// the ports named. Nothing when a station can run them.
std::optional<std::string> check_slots(const std::vector<std::string>& ports, int sim_count);

class Station {
 public:
  using DisplayFor = std::function<chip_test::ChipTestDisplay&(int slot)>;
  using Finished = std::function<void(const CycleRecord&)>;
  // A slot's line of the utility's preparation (its exit status).
  using PrepareLine = std::function<void(int slot, const std::string& line)>;

  Station(LineSettings settings, const std::vector<std::string>& ports, const DisplayFor& display_for);
  // Waits for every cycle in progress.
  ~Station();

  size_t size() const { return slots_.size(); }
  Slot& slot(int number) { return *slots_.at(size_t(number - 1)); }
  const LineSettings& settings() const { return settings_; }

  // What keeps the station from running: a record file that cannot take records.
  std::optional<std::string> unusable() const { return records_.unusable(); }
  // Every slot's preparation at once, each on its own thread; returns when all have ended. Each
  // line goes to `out` as "slot N: ...".
  void prepare(std::ostream& out);
  // Starts a cycle on the slot's own thread unless one is running there; `finished` is called on
  // that thread once the record is written. False when the slot is busy.
  bool start(int number, VerdictGiver& verdicts, Finished finished = {});
  bool busy(int number) const;
  // Waits for the slot's cycle, if any.
  void wait(int number);
  // One cycle on every slot at once; the records in slot order. With `prepare_line`, each slot
  // first makes its preparation call on its own thread, so a slow one holds up only its slot.
  std::vector<CycleRecord> run_all(VerdictGiver& verdicts, const PrepareLine& prepare_line = {});
  // Ends the station's work for good (a signal, the window closing): runs are aborted, cycles
  // not yet started end at once, each with an ABORTED record. The verdict giver's waits are
  // the caller's to end.
  void shut_down();
  // After shut_down, told again: the stop's waits on outside programs are cut short; the records
  // are still written.
  void hurry();

  YieldReport tally() const;
  const std::filesystem::path& record_path() const { return records_.path(); }

 private:
  bool start_on_thread(int number, std::function<CycleRecord()> cycle, Finished finished);
  // Writes the record; a record the file could not take says so in `record_problem`.
  void keep(CycleRecord& record);

  LineSettings settings_;
  RecordFile records_;
  TagClaims tags_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::jthread> threads_;
  std::unique_ptr<std::atomic<bool>[]> busy_;
  mutable std::mutex tally_mutex_;
  YieldCounter tally_;
  std::vector<CycleRecord> last_records_;
};

}  // namespace line
