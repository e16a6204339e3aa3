// Ending the running test: the stop chosen by the recorded state, its packet count and the
// chip reset that clears what the start left in the radio.
#include <ostream>
#include <string>

#include "app_cmds/app_shell.h"
#include "app_cmds/radio_steps.h"
#include "co_hci/hci_pkt.h"
#include "utility/dbg_print.h"

namespace app_cmds {

using namespace radio;

namespace {

// Reset of the current family's radio configuration; both also end an infinite or tone test.
bool family_reset(AppShell& shell) {
  return is_tibro_family(chip_used.load()) ? shell.reset_tibro() : shell.reset();
}

}  // namespace

void AppShell::do_stoptx() {
  switch (state) {
    case TestState::TX_DUTY:
      stoptxduty();
      break;
    case TestState::TX_INFINITE:
      stoptxinfinite();
      break;
    case TestState::TX_TONE:
      stoptxtone();
      break;
    default:
      break;  // no transmit test to stop
  }
}

int AppShell::do_stoprx() {
  switch (state) {
    case TestState::RX_DUTY:
      return stoprxduty();
    case TestState::RX_INFINITE:
      stoprxinfinite();
      return 0;
    default:
      return 0;  // no receive test to stop
  }
}

void AppShell::do_reset() {
  do_stoprx();
  do_stoptx();
  family_reset(*this);
}

void AppShell::do_state() {
  dbg_print(DbgLevel::TRACE, std::string("Current state: ") + test_state_text(state));
  if (hci->chip_state_unknown())
    dbg_print(DbgLevel::WARN, "The chip's own state is unknown until it answers again: a command may still reach it");
}

void AppShell::restore_known_state() {
  stop_test();
  // Without a family there is no register map: the HCI reset alone ends the carrier.
  if (chip_used.load() == ChipFamily::UNKNOWN)
    run_logged([&] {
      HciReset command;
      execute_hci_task(command);
    });
  else
    family_reset(*this);
  state = TestState::IDLE;
}

int AppShell::stop_test() {
  int received = 0;
  const bool ok = run_logged([&] {
    HciLeTestEnd command;
    execute_hci_task(command);
    received = command.num_pkt_recv;
  });
  if (ok) dbg_print(DbgLevel::INFO, "LE Test End command succeeded");
  return received;
}

std::optional<uint32_t> AppShell::try_get_tx_nop_tibro() {
  return read_logged<uint32_t>([&] {
    HciGetTxNopTibro command;
    execute_hci_task(command);
    return command.tx_nop;
  });
}

uint32_t AppShell::do_get_tx_nop_tibro() { return try_get_tx_nop_tibro().value_or(0); }

void AppShell::stoptxduty() {
  if (!check_state(TestState::TX_DUTY)) return;
  stop_test();  // its count is of received packets, meaningless after a transmit test
  state = TestState::IDLE;
  if (is_tibro_family(chip_used.load())) {
    tx_count = do_get_tx_nop_tibro();
    reset_tibro();
  } else {
    // Relative to the base the start left in tx_count (it leaves 0).
    tx_count = static_cast<int64_t>(ble_reg_rd_cmd(TX_PKT_COUNT_REG)) - tx_count;
  }
  dbg_print(DbgLevel::INFO, "Stopping TX - tx count =  " + std::to_string(tx_count));
}

void AppShell::stoptxinfinite() {
  if (!check_state(TestState::TX_INFINITE)) return;
  *io.out << "Stopping TX" << std::endl;
  stop_test();
  family_reset(*this);  // also clears the infinite bits
  state = TestState::IDLE;
}

void AppShell::stoptxtone() {
  if (!check_state(TestState::TX_TONE)) return;
  *io.out << "Stopping TX" << std::endl;
  // The tone is not an LE test: only the reset's mode register write ends it.
  family_reset(*this);
  state = TestState::IDLE;
}

int AppShell::stoprxduty() {
  if (!check_state(TestState::RX_DUTY)) return 0;
  *io.out << "Stopping RX" << std::endl;
  const int received = stop_test();
  state = TestState::IDLE;
  return received;
}

void AppShell::stoprxinfinite() {
  if (!check_state(TestState::RX_INFINITE)) return;
  *io.out << "Stopping RX" << std::endl;
  stop_test();
  family_reset(*this);
  state = TestState::IDLE;
}

}  // namespace app_cmds
