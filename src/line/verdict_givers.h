#pragma once
// The ways a slot gets its power verdicts: the measurement command, a question on the terminal,
// the operator's check boxes in the window, and the instrument with the operator as fallback.
#include <condition_variable>
#include <deque>
#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>

#include "line/measure_command.h"
#include "line/slot.h"

namespace line {

class MeasureVerdicts : public VerdictGiver {
 public:
  // A stop request ends a measurement in progress; the slot's cycle then ends at that step.
  MeasureVerdicts(MeasureCommand command, std::string board, std::stop_token stop = {})
      : command_(std::move(command)), board_(std::move(board)), stop_(std::move(stop)) {}
  VerdictAnswer verdict(int slot, const std::string& port, chip_test::VerdictPair pair) override;

 private:
  MeasureCommand command_;
  std::string board_;
  std::stop_token stop_;
};

// Asks "Pass or Fail?" per slot and step; one question at a time. End of input stops the cycle.
class TerminalVerdicts : public VerdictGiver {
 public:
  TerminalVerdicts(std::istream& in, std::ostream& out) : in_(in), out_(out) {}
  VerdictAnswer verdict(int slot, const std::string& port, chip_test::VerdictPair pair) override;

 private:
  std::mutex mutex_;
  std::istream& in_;
  std::ostream& out_;
};

// The operator's ticks, handed from the window's thread to the slot's cycle thread.
class OperatorVerdicts : public VerdictGiver {
 public:
  VerdictAnswer verdict(int slot, const std::string& port, chip_test::VerdictPair pair) override;
  void give(int slot, chip_test::VerdictPair pair, chip_test::Verdict box);
  // Forgets the slot's unused ticks: a new cycle starts.
  void reset(int slot);
  // The slot's cycle ends at the step it waits for (the Stop button).
  void stop(int slot);
  // Every wait ends with a stop, now and later (the window closes).
  void shut_down();

 private:
  struct Tick {
    std::optional<chip_test::VerdictPair> pair;  // none: stop
    chip_test::Verdict box = chip_test::Verdict::PASS;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, std::deque<Tick>> ticks_;
  bool shut_down_ = false;
};

// The instrument when there is one; a step it cannot measure falls back to the operator.
class InstrumentOrOperator : public VerdictGiver {
 public:
  InstrumentOrOperator(std::optional<MeasureVerdicts> instrument, OperatorVerdicts& operator_verdicts)
      : instrument_(std::move(instrument)), operator_(operator_verdicts) {}
  VerdictAnswer verdict(int slot, const std::string& port, chip_test::VerdictPair pair) override;

 private:
  std::optional<MeasureVerdicts> instrument_;
  OperatorVerdicts& operator_;
};

}  // namespace line
