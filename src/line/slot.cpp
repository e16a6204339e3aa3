/*
 * Drives one slot: a ChipTest bound to its port's utility and environment, with the slot itself
 * acting as the test's display and radio-stop handler. Display calls go on to the window or
 * printer, and along the way the slot notes which verdict pairs are enabled and the last failure
 * text. run_cycle takes one device through a cycle: it opens the engine, starts the chip test,
 * waits for its run, asks the VerdictGiver for each enabled power pair, then starts again (Stop)
 * to write the result file, and builds the CycleRecord. Every early end goes through
 * end_without_result. abort and shut_down may come from another thread, and start_mutex_ orders an
 * abort after a start.
 */
#include "line/slot.h"

#include <algorithm>
#include <ostream>

#include "co_hci/hci_errors.h"
#include "line/slot_environment.h"
#include "utility/dbg_print.h"

namespace line {

namespace {

using chip_test::ResultKey;
using chip_test::Verdict;
using chip_test::VerdictPair;

// The result rows each named suite case shows; a case missing from the suite adds none.
struct CaseRows {
  const char* name;
  std::vector<ResultKey> keys;
};
const CaseRows CASE_ROWS[] = {{chip_test::CASE_GET_ATE_TAG, {ResultKey::TS_SERIAL}},
                              {chip_test::CASE_IO_TEST, {ResultKey::GPIO}},
                              {chip_test::CASE_MCU_TEST, {ResultKey::MCU}},
                              {chip_test::CASE_POWER_TEST, {ResultKey::TX_ACTIVE, ResultKey::RX_ACTIVE, ResultKey::RETENTION}}};
struct AreaRow {
  const char* area;
  ResultKey key;
};
// The memory test's rows depend on which areas the suite enables, not on the case alone.
constexpr AreaRow AREA_ROWS[] = {
    {chip_test::AREA_SRAM, ResultKey::SRAM}, {chip_test::AREA_RRAM, ResultKey::RRAM}, {chip_test::AREA_FLASH, ResultKey::FLASH}};

int index(VerdictPair pair) { return static_cast<int>(pair); }

}  // namespace

std::vector<ResultKey> shown_results(const chip_test::TestSuiteParser& suite) {
  std::vector<ResultKey> keys;
  // Keys follow the suite's case order; a memory case with SRAM and FLASH enabled adds SRAM and
  // FLASH but not RRAM.
  for (const chip_test::TestCase& test_case : suite.get_test_cases()) {
    if (test_case.name == chip_test::CASE_MEMORY_TEST) {
      const auto& enabled = suite.get_enable_mt_cases();
      for (const AreaRow& row : AREA_ROWS)
        if (std::find(enabled.begin(), enabled.end(), row.area) != enabled.end()) keys.push_back(row.key);
    }
    for (const CaseRows& rows : CASE_ROWS)
      if (test_case.name == rows.name) keys.insert(keys.end(), rows.keys.begin(), rows.keys.end());
  }
  return keys;
}

Slot::Slot(int number, std::string port, const LineSettings& settings, chip_test::ChipTestDisplay& display, TagClaims& tags)
    : number_(number), port_(std::move(port)), settings_(settings), display_(display), tags_(tags) {
  // Each slot's utility gets its own environment built from the slot number and port.
  auto utility = std::make_unique<chip_test::HarnelUtil>(settings.utility);
  utility->set_environment(slot_environment(number_, port_));
  // The slot passes itself as the display and as RadioStops, so the test's output and its
  // stop-tx/rx requests pass through Slot first.
  cycle_ = std::make_unique<chip_test::ChipTest>(
      settings.suite, std::move(utility),
      static_cast<chip_test::ChipTestDisplay&>(*this), static_cast<chip_test::RadioStops&>(*this), settings.chip_test,
      settings.dir);
  for (ResultKey key : shown_results(settings.suite)) cycle_->mark_row_built(key);
  // The tag check asks the TagClaims shared between slots to claim the tag for this slot number,
  // and returns its answer to the chip test.
  cycle_->set_tag_check([this](const std::string& tag) { return tags_.claim(number_, tag); });
}

// The ChipTest is destroyed before any other member, because it was given references to *this.
Slot::~Slot() { cycle_.reset(); }

chip_test::ChipTestResults Slot::last_results() const {
  // Returned as a copy under the lock, because facts_so_far writes it from the cycle's thread.
  std::lock_guard lock(last_results_mutex_);
  return last_results_;
}

void Slot::prepare(std::ostream& out) { cycle_->handle_harnel_util_prepare(settings_.suite.platform(), out); }

void Slot::show_status(const std::string& text) { display_.show_status(text); }
void Slot::show_result(ResultKey key, const std::string& text) { display_.show_result(key, text); }
void Slot::show_check(VerdictPair pair, Verdict box, bool checked) { display_.show_check(pair, box, checked); }
void Slot::enable_pair(VerdictPair pair, bool enabled) {
  // Atomic because run_cycle's verdict loop reads it while the chip test sets it.
  pair_enabled_[index(pair)].store(enabled);
  display_.enable_pair(pair, enabled);
}
void Slot::show_button(const std::string& text) { display_.show_button(text); }
void Slot::show_failure(const std::string& text) {
  // run_cycle clears this before the second start and reads it afterwards to explain an unwritten
  // result file.
  last_failure_ = text;
  display_.show_failure(text);
}

void Slot::abort() {
  // Holding start_mutex_ makes an abort wait until do_start_chip_test has returned.
  std::lock_guard lock(start_mutex_);
  cycle_->abort_run("Stop pressed");
}

void Slot::shut_down() {
  // The flag is set before aborting, so every checkpoint in run_cycle sees it and starts no
  // further step.
  shut_down_.store(true);
  abort();
}

void Slot::do_stoptx() {
  if (engine_) engine_->do_stoptx();
}

void Slot::do_stoprx() {
  if (engine_) engine_->do_stoprx();
}

std::optional<std::string> Slot::open_engine() {
  // An open engine is reused; a closed or missing one is built again.
  if (engine_ && engine_->if_is_open()) return std::nullopt;
  try {
    engine_ = std::make_shared<app_cmds::AppShell>(port_, settings_.baud, true, settings_.transport, settings_.engine);
    return std::nullopt;
  } catch (const std::exception& error) {
    // A failed open leaves no engine, and the message names the port.
    engine_.reset();
    return "port " + port_ + " not opened: " + error.what();
  }
}

void Slot::fill_from_suite(CycleRecord& record) const {
  record.slot = number_;
  record.port = port_;
  record.suite = settings_.suite_identity;
  record.platform = settings_.suite.platform();
  record.board = settings_.suite.board();
}

CycleFacts Slot::facts_so_far(const chip_test::RunState& given) {
  CycleFacts facts;
  facts.suite = &settings_.suite;
  facts.results = given.results;
  facts.firmware_programmed = given.mt_fw_programmed;
  facts.verdicts = sources_;
  // last_results_ is updated here as well, so last_results shows what the device gave so far.
  std::lock_guard lock(last_results_mutex_);
  last_results_ = facts.results;
  return facts;
}

void Slot::end_without_result(CycleRecord& record, Outcome outcome, const std::string& problem,
                              const chip_test::RunState& given) {
  // What the device gave before the fault stays in the record, beside the fault; nothing it did
  // not give is held against it.
  const CycleFacts facts = facts_so_far(given);
  const std::string& tag = facts.results[ResultKey::TS_SERIAL];
  // The serial comes from the ATE tag only when one was read and is not STR_RES_NA; otherwise it
  // stays empty.
  if (!tag.empty() && tag != chip_test::STR_RES_NA) {
    record.serial = tag;
    record.serial_source = "ate_tag";
  }
  // Only ABORTED counts as a stop; every other outcome is a station fault, so its first missing
  // test becomes ERROR.
  const Interruption how = outcome == Outcome::ABORTED ? Interruption::STOPPED : Interruption::STATION_FAULT;
  record.tests = interrupted_measurements(facts, how);
  record.outcome = outcome;
  record.error = problem;
  dbg_print(DbgLevel::ERROR, "slot " + std::to_string(number_) + ": " + problem);
  cycle_->discard_cycle();
  display_.show_status(problem);
}

CycleRecord Slot::run_cycle(VerdictGiver& verdicts) {
  CycleRecord record;
  fill_from_suite(record);
  record.start = std::chrono::system_clock::now();
  // Every return goes through finish, which stamps the end time.
  const auto finish = [&record]() -> CycleRecord {
    record.end = std::chrono::system_clock::now();
    return record;
  };
  const auto end_stopped = [&](const chip_test::RunState& given) -> CycleRecord {
    end_without_result(record, Outcome::ABORTED, "aborted", given);
    return finish();
  };
  // A shutdown before the start ends the cycle as aborted, with nothing opened or started.
  if (shut_down_.load()) return end_stopped(page_state());
  if (auto problem = open_engine()) {
    end_without_result(record, Outcome::ERROR, *problem);
    return finish();
  }
  // The transport reconnects by itself: a change of this count means the port went away and
  // came back, possibly with another device on it, which is then sent nothing.
  engine_->bind_to_current_link();
  // The count is taken after binding; link_lost compares against it for the whole cycle.
  const uint64_t links_lost = engine_->worker().links_lost();
  const auto link_lost = [&] { return !engine_->if_is_open() || engine_->worker().links_lost() != links_lost; };
  // Nothing after the loss reached the chip: what was read before it is this device's own.
  const std::string lost_text = "port " + port_ + " lost during the cycle";
  // Per-device state is reset before the start: enabled pairs, verdict sources and this slot's tag
  // claim.
  for (auto& enabled : pair_enabled_) enabled.store(false);
  sources_ = {};
  tags_.release(number_);  // a new device on this slot
  {
    std::lock_guard lock(start_mutex_);  // an abort from the window waits until the run thread exists
    cycle_->do_start_chip_test(engine_);
  }
  // After a start, not awaiting Stop means the test refused to run.
  if (!cycle_->awaiting_stop()) {  // refused: the utility cannot be started
    end_without_result(record, Outcome::ERROR, "cannot start the chip test: " + settings_.utility.missing().value_or("refused"));
    return finish();
  }
  cycle_->wait_for_run();
  // An interrupted run has reset the page; the tests it ran are in what it left.
  const chip_test::RunState run_gave = cycle_->awaiting_stop() ? page_state() : cycle_->last_run_state();
  const bool aborted = !cycle_->awaiting_stop() && cycle_->last_run().end == chip_test::RunEnd::ABORTED;
  // A lost link is checked only when the run was not aborted, so a stopped cycle stays ABORTED
  // even if its port also went away.
  if (!aborted && link_lost()) {
    end_without_result(record, Outcome::ERROR, lost_text, run_gave);
    return finish();
  }
  if (aborted) return end_stopped(run_gave);
  if (!cycle_->awaiting_stop()) {  // a station fault: nothing recorded for the device
    end_without_result(record, Outcome::ERROR, cycle_->last_run().fault, run_gave);
    return finish();
  }

  for (VerdictPair pair : chip_test::VERDICT_PAIRS) {
    // Pairs are asked in VERDICT_PAIRS order; the first disabled pair, a lost link or a shutdown
    // ends the loop and leaves the rest without a verdict.
    if (!pair_enabled_[index(pair)].load() || link_lost() || shut_down_.load()) break;
    const VerdictAnswer answer = verdicts.verdict(number_, port_, pair);
    // A measurement that ended after the loss may be of the device now on the port.
    if (answer.kind == VerdictAnswer::Kind::STOP || shut_down_.load() || link_lost()) break;
    if (answer.kind == VerdictAnswer::Kind::FAULT) {
      end_without_result(record, Outcome::ERROR, answer.problem);
      return finish();
    }
    const Verdict box = answer.kind == VerdictAnswer::Kind::PASS ? Verdict::PASS : Verdict::FAIL;
    // The source is stored before the click, so facts_so_far can attach the instrument's value to
    // that verdict.
    sources_[index(pair)] = answer.source;
    display_.show_check(pair, box, true);  // as a click would show it
    cycle_->verdict_clicked(engine_, pair, box, true);
  }
  if (shut_down_.load()) {
    // The device may be left transmitting or receiving for a measurement.
    do_stoptx();
    // Both stops are sent because the loop may have left off at either pair.
    do_stoprx();
    return end_stopped(page_state());
  }
  if (link_lost()) {
    end_without_result(record, Outcome::ERROR, lost_text);
    return finish();
  }
  // The facts are taken before the second start, which writes the result file and may reset the
  // page.
  const CycleFacts facts = facts_so_far(page_state());
  last_failure_.clear();
  cycle_->do_start_chip_test(engine_);  // Stop: the result file
  // Still awaiting Stop after it means the file was not written; last_failure_ holds only this
  // attempt's reason.
  if (cycle_->awaiting_stop()) {
    end_without_result(record, Outcome::ERROR, "result file not written for slot " + std::to_string(number_) + ": " + last_failure_);
    return finish();
  }
  // The serial is the one the saved result file used, from the file or from the ATE tag.
  record.serial = cycle_->last_saved().serial;
  record.serial_source = cycle_->last_saved().from_file ? "file" : "ate_tag";
  record.tests = measurements(facts);
  // PASS only when every test passed; a failed test or one without a result makes it FAIL.
  record.outcome = device_outcome(record.tests);
  return finish();
}

}  // namespace line
