#pragma once
// The engine against the virtual chip, seen as readable journal lines, with the faults the radio
// tests need: an answer lost after a number of good ones.
#include <string>
#include <vector>

#include "radio_journal.h"
#include "support/sim_fixture.h"

class RadioFixture : public SimFixture {
 protected:
  std::vector<std::string> ops() const { return radio_test::describe(journal()); }

  // The next `answered` commands get their answers; the one after gets none.
  void lose_answer_after(int answered) {
    // A zero-delay late answer passes the answer through unchanged, so it only counts.
    if (answered > 0) delay_answers(0.0, answered);
    drop_answers();
  }

  // A round trip of an opcode none of these tests loses. The chip answers in order, so once it is
  // answered every lost answer counts as settled, and the next command goes out without a barrier.
  void settle_lost_answers() { ASSERT_TRUE(shell->try_hci_version()); }

  // Family, test-command versions and a fresh journal and output, as the window sets them.
  void use(ChipFamily family, HciTestCmdVer tx = HciTestCmdVer::V2, HciTestCmdVer rx = HciTestCmdVer::V2) {
    set_family(family);
    app_cmds::tx_test_ver = tx;
    app_cmds::rx_test_ver = rx;
    clear_journal();
    clear_output();
  }
};

namespace radio_test {
inline constexpr const char* TIMED_OUT = "HCI task timed out for attempt 1";
}  // namespace radio_test
