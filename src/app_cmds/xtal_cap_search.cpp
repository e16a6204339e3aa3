/*
 * Runs the crystal-trim search as a state machine with four phases. STEP probes one bit at a time
 * from the top, EXTRA tries one value above the result, FINAL measures the best value again, and
 * DONE ends the search. The caller alternates next() and take(), and each take() consumes the
 * error for the probe that next() returned just before. The records keep each probe's value and
 * error.
 */
#include "app_cmds/xtal_cap_search.h"

#include "ui_res/number_text.h"
#include "utility/dbg_print.h"

namespace app_cmds {

namespace {

constexpr int EIGHT_BIT_TRIM_STEPS = 8;

// Magnitude without overflow, for comparing errors of any size.
uint64_t magnitude(int64_t value) { return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value); }

std::string hex(int64_t value) { return hex_upper(static_cast<uint64_t>(value)); }

}  // namespace

int XtalCapSearch::steps_for(ChipFamily family) { return xtal_cap_trim_bits(family); }

bool XtalCapSearch::positive_error_removes_bit(ChipFamily family) {
  // A positive error removes the bit only on the 8-bit trim; every other step count uses the rule
  // where a negative error removes it.
  return steps_for(family) == EIGHT_BIT_TRIM_STEPS;
}

// The search starts with only the top bit set: 8 steps give 0x80, 5 steps give 0x10.
XtalCapSearch::XtalCapSearch(ChipFamily family)
    : steps_(steps_for(family)),
      positive_removes_(positive_error_removes_bit(family)),
      bit_(steps_ - 1),
      value_(int64_t{1} << bit_) {}

std::optional<CapProbe> XtalCapSearch::next() const {
  switch (phase_) {
    case Phase::STEP:
      return CapProbe{CapProbe::Kind::STEP, bit_, value_,
                      "loop=" + std::to_string(bit_) + " set xtal cap value: 0x" + hex(value_)};
    case Phase::EXTRA:
      return CapProbe{CapProbe::Kind::EXTRA, FINAL_RUN, value_ + 1, "Delta set xtal cap value: 0x" + hex(value_ + 1)};
    case Phase::FINAL:
      return CapProbe{CapProbe::Kind::FINAL, FINAL_RUN, best_value_,
                      "Final Test set xtal cap value: 0x" + hex(best_value_)};
    case Phase::DONE:
      break;
  }
  return std::nullopt;
}

void XtalCapSearch::take(int64_t delta) {
  switch (phase_) {
    case Phase::STEP:
      take_step(delta);
      break;
    case Phase::EXTRA:
      // Only the value is taken; the final check measures it again.
      if (magnitude(delta) < magnitude(best_delta_)) best_value_ = value_ + 1;
      phase_ = Phase::FINAL;
      break;
    case Phase::FINAL:
      // The final check fills the record just past the steps: index 8 with eight steps, index 5
      // with five.
      final_delta_ = delta;
      records_[steps_] = {best_value_, delta, true};
      phase_ = Phase::DONE;
      break;
    case Phase::DONE:
      break;
  }
}

void XtalCapSearch::take_step(int64_t delta) {
  dbg_print(DbgLevel::TRACE, "freq_delta :" + std::to_string(delta));
  // The probe for a given bit is stored at steps - 1 - bit, so with 8 steps the first probe, bit
  // 7, goes to record 0.
  records_[steps_ - 1 - bit_] = {value_, delta, true};
  // An equal error keeps the earlier best.
  if (!has_best_ || magnitude(delta) < magnitude(best_delta_)) {
    has_best_ = true;
    best_value_ = value_;
    best_delta_ = delta;
  }
  const int64_t bit_value = int64_t{1} << bit_;
  // Example with 5 steps: value 0x10 with a negative error clears bit 4, leaving 0. Bit 3 is then
  // set, so the next probe is 0x08.
  if (positive_removes_ && delta > 0) {
    value_ -= bit_value;
    dbg_print(DbgLevel::TRACE, "freq_delta > 0 case: 0x" + hex(value_) + " restore");
  } else if (!positive_removes_ && delta < 0) {
    value_ -= bit_value;
    dbg_print(DbgLevel::TRACE, "freq_delta<0 case: 0x" + hex(value_));
  }
  // Stepping down past bit 0 ends the steps; otherwise the next lower bit is set on trial.
  if (--bit_ >= 0) {
    value_ += int64_t{1} << bit_;
    return;
  }
  end_steps();
}

void XtalCapSearch::end_steps() {
  // The extra probe runs only when the best error was positive and the value is above zero;
  // otherwise the final check comes next.
  phase_ = (best_delta_ > 0 && value_ > 0) ? Phase::EXTRA : Phase::FINAL;
}

}  // namespace app_cmds
