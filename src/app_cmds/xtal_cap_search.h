#pragma once
// The window's 16 MHz crystal search, without widgets: successive approximation from the top bit
// of the family's trim, the best value seen, one step up when the search ended below the target,
// and a final check of the best. The caller sets each probe's value on the chip, asks the
// operator for the error a meter reads, and hands it back.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "quorvel_hw/co_bt_defines.h"

namespace app_cmds {

struct CapProbe {
  enum class Kind { STEP, EXTRA, FINAL };
  Kind kind;
  int run;               // the bit of a step; FINAL_RUN for the extra and the final check
  int64_t value;         // the capacitance to set
  std::string announce;  // the TRACE line before the value is set
};

class XtalCapSearch {
 public:
  static constexpr int FINAL_RUN = 255;
  static constexpr int MAX_RECORDS = 9;  // eight steps and the final check

  // 8 steps for the families with the 8-bit trim (a positive error removes the bit), else 5
  // (a negative error removes it).
  static int steps_for(ChipFamily family);
  // Whether a positive error means too much capacitance on this family (its trim raises the
  // carrier), so the bit is removed on a positive error rather than on a negative one.
  static bool positive_error_removes_bit(ChipFamily family);

  explicit XtalCapSearch(ChipFamily family);

  // The probe to make now; nothing once the final check has its answer.
  std::optional<CapProbe> next() const;
  // The error measured with the current probe.
  void take(int64_t delta);

  int steps() const { return steps_; }
  int64_t best() const { return best_value_; }
  int64_t final_delta() const { return final_delta_; }
  // Per position: the value tried and the error entered (steps from 0, the final check at `steps()`).
  struct Record {
    int64_t cap = 0;
    int64_t delta = 0;
    bool set = false;
  };
  const std::array<Record, MAX_RECORDS>& records() const { return records_; }

 private:
  enum class Phase { STEP, EXTRA, FINAL, DONE };
  void take_step(int64_t delta);
  void end_steps();

  int steps_;
  bool positive_removes_;
  Phase phase_ = Phase::STEP;
  int bit_;
  int64_t value_;
  bool has_best_ = false;
  int64_t best_value_ = 0;
  int64_t best_delta_ = 0;
  int64_t final_delta_ = 0;
  std::array<Record, MAX_RECORDS> records_{};
};

}  // namespace app_cmds
