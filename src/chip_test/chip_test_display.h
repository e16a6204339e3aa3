#pragma once
// What the chip test tells the page it runs on, and what it needs from the Radio Test tab. The
// run thread calls the display too: an implementation hands the changes to its own thread and
// never waits for it.
#include <string>

#include "chip_test/chip_test_results.h"

namespace chip_test {

enum class VerdictPair { TX_ACTIVE, RX_ACTIVE, RETENTION };
enum class Verdict { PASS, FAIL };
inline constexpr VerdictPair VERDICT_PAIRS[] = {VerdictPair::TX_ACTIVE, VerdictPair::RX_ACTIVE, VerdictPair::RETENTION};

class ChipTestDisplay {
 public:
  virtual ~ChipTestDisplay() = default;
  virtual void show_status(const std::string& text) = 0;
  virtual void show_result(ResultKey key, const std::string& text) = 0;
  virtual void show_check(VerdictPair pair, Verdict box, bool checked) = 0;
  virtual void enable_pair(VerdictPair pair, bool enabled) = 0;
  virtual void show_button(const std::string& text) = 0;
  // A Stop that could not write the result file (already written as an ERROR line).
  virtual void show_failure(const std::string& text) { (void)text; }
};

// The Radio Test tab's stop handlers (they write that tab's status line) and its record of the
// last receive channel.
class RadioStops {
 public:
  virtual ~RadioStops() = default;
  virtual void do_stoptx() = 0;
  virtual void do_stoprx() = 0;
  virtual void set_rxtest_chan(int channel) = 0;
};

}  // namespace chip_test
