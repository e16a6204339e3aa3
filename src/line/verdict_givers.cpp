/*
 * Gives a slot's power verdicts in four ways: a measurement command's answer mapped across, a
 * question on the terminal, ticks the window queues per slot, or the instrument with the operator
 * taking over on a FAULT. OperatorVerdicts' give, stop and shut_down run on the window's thread
 * while verdict blocks on the cycle thread, both sides sharing one mutex and condition variable.
 */
#include "line/verdict_givers.h"

#include <istream>
#include <ostream>

#include "line/slot_environment.h"
#include "utility/dbg_print.h"

namespace line {

namespace {

using Kind = VerdictAnswer::Kind;

VerdictAnswer operator_answer(chip_test::Verdict box) {
  return {box == chip_test::Verdict::PASS ? Kind::PASS : Kind::FAIL, {}, {}};
}

}  // namespace

VerdictAnswer MeasureVerdicts::verdict(int slot, const std::string& port, chip_test::VerdictPair pair) {
  const MeasureAnswer measured = command_.measure(pair, board_, slot_environment(slot, port), stop_);
  // Indexed by the measured kind's numeric value, so its enumerators must keep the order PASS,
  // FAIL, FAULT, STOP.
  constexpr Kind KINDS[] = {Kind::PASS, Kind::FAIL, Kind::FAULT, Kind::STOP};
  return {KINDS[static_cast<int>(measured.kind)], measured.source, measured.problem};
}

VerdictAnswer TerminalVerdicts::verdict(int slot, const std::string& port, chip_test::VerdictPair pair) {
  std::lock_guard lock(mutex_);
  // The lock is held across the whole exchange, so slots asking at once wait their turn; any
  // answer other than p, P, f or F repeats the question.
  for (;;) {
    out_ << "slot " << slot << " (" << port << "): " << measure_step(pair) << " Pass or Fail? [p/f] " << std::flush;
    std::string answer;
    if (!std::getline(in_, answer)) return {Kind::STOP, {}, {}};
    if (answer == "p" || answer == "P") return operator_answer(chip_test::Verdict::PASS);
    if (answer == "f" || answer == "F") return operator_answer(chip_test::Verdict::FAIL);
  }
}

VerdictAnswer OperatorVerdicts::verdict(int slot, const std::string&, chip_test::VerdictPair pair) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Shut down wins over queued ticks; an empty tick from stop ends the cycle, and a tick for
    // another pair, left from an earlier step, is dropped.
    changed_.wait(lock, [&] { return shut_down_ || !ticks_[slot].empty(); });
    if (shut_down_) return {Kind::STOP, {}, {}};
    const Tick tick = ticks_[slot].front();
    ticks_[slot].pop_front();
    if (!tick.pair) return {Kind::STOP, {}, {}};
    if (*tick.pair == pair) return operator_answer(tick.box);  // a tick on another pair is stale
  }
}

void OperatorVerdicts::give(int slot, chip_test::VerdictPair pair, chip_test::Verdict box) {
  {
    std::lock_guard lock(mutex_);
    ticks_[slot].push_back({pair, box});
  }
  changed_.notify_all();
}

void OperatorVerdicts::reset(int slot) {
  std::lock_guard lock(mutex_);
  ticks_[slot].clear();
}

void OperatorVerdicts::stop(int slot) {
  {
    std::lock_guard lock(mutex_);
    ticks_[slot].push_back({});
  }
  changed_.notify_all();
}

void OperatorVerdicts::shut_down() {
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
  }
  changed_.notify_all();
}

VerdictAnswer InstrumentOrOperator::verdict(int slot, const std::string& port, chip_test::VerdictPair pair) {
  if (instrument_) {
    VerdictAnswer answer = instrument_->verdict(slot, port, pair);
    if (answer.kind != Kind::FAULT) return answer;
    dbg_print(DbgLevel::ERROR, "slot " + std::to_string(slot) + ": " + answer.problem + "; the operator's boxes decide");
  }
  return operator_.verdict(slot, port, pair);
}

}  // namespace line
