// Starting the transmit and receive tests: option parsing, the family paths, the LE test
// starts and the chip resets that precede them.
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "app_cmds/app_shell.h"
#include "app_cmds/radio_options.h"
#include "app_cmds/radio_steps.h"
#include "co_hci/hci_errors.h"
#include "co_hci/hci_pkt.h"
#include "utility/dbg_print.h"

namespace app_cmds {

using namespace radio;

namespace {

// Each path selects one start routine in do_txtest or do_rxtest; the CTE paths exist only for the
// morva families with the matching command version.
enum class TxPath { PLAIN, CTE_V4, TIBRO, TIBRO_CS_FCC, TIBRO_CS_MODE2 };
enum class RxPath { PLAIN, CTE_V3, TIBRO, TIBRO_CS_FCC };

// The tibro test comes first, so a tibro chip never takes the CTE path whatever the version.
// test_mode2 counts only when csfcc is set: tibro with csfcc false and test_mode2 true gives
// TIBRO.
TxPath choose_tx_path(ChipFamily family, HciTestCmdVer version, bool csfcc, bool test_mode2) {
  if (is_tibro_family(family)) {
    if (csfcc) return test_mode2 ? TxPath::TIBRO_CS_MODE2 : TxPath::TIBRO_CS_FCC;
    return TxPath::TIBRO;
  }
  return is_morva_family(family) && version == HciTestCmdVer::V4 ? TxPath::CTE_V4 : TxPath::PLAIN;
}

// Mirrors choose_tx_path, except that the CTE path keys on command version 3 instead of 4.
RxPath choose_rx_path(ChipFamily family, HciTestCmdVer version, bool csfcc) {
  if (is_tibro_family(family)) return csfcc ? RxPath::TIBRO_CS_FCC : RxPath::TIBRO;
  return is_morva_family(family) && version == HciTestCmdVer::V3 ? RxPath::CTE_V3 : RxPath::PLAIN;
}

TestState tx_state_after_start(const TxOptions& o) {
  // The tone rate outranks infinite: rate 4 with infinite set still gives TX_TONE.
  if (o.rate == RATE_SINGLE_TONE) return TestState::TX_TONE;
  return o.infinite ? TestState::TX_INFINITE : TestState::TX_DUTY;
}

// The power entry of the version 4 command: the dBm level behind a gain index.
int dbm_for_power_index(int index) {
  constexpr int levels = static_cast<int>(std::size(TX_PWR_DBM_LEVELS));
  if (index < 0 || index >= levels) {
    throw HciInvalidArgument("TX power index out of range: " + std::to_string(index));
  }
  return TX_PWR_DBM_LEVELS[index];
}

// The signed dBm level as the command's byte (two's complement).
int64_t power_byte(int64_t dbm) {
  // Example: -20 dBm passes the range check and becomes -20 & 0xFF = 0xEC (236).
  if (dbm < -128 || dbm > 127) {
    throw HciInvalidArgument("TX power level must lie in -128 to 127, got " + std::to_string(dbm));
  }
  return dbm & 0xFF;
}

// Runs one command built by `make`; INFO line on success, ERROR line and false when building,
// sending or waiting fails or the chip refuses the command.
template <class MakeCommand>
bool run_and_announce(AppShell& shell, MakeCommand make, const char* success_line) {
  // make() runs inside run_logged, so a rate or power value that throws while the command is being
  // built gives the same ERROR line and false as a failed send or a refusal.
  if (!run_logged([&] {
        auto command = make();
        shell.execute_hci_task(command);
      })) {
    return false;
  }
  dbg_print(DbgLevel::INFO, success_line);
  return true;
}

bool hci_reset(AppShell& shell) {
  return run_and_announce(shell, [] { return HciReset(); }, "Reset command succeeded");
}

// Radio interface registers of the families whose mode register is write-protected.
struct RifRegisters {
  // Addresses, filled from the current family's register map by rif_registers.
  uint32_t rif_enable = 0;
  uint32_t mode_cntl = 0;
};

// The second lookup runs only after the first succeeded, so a family without a register map
// produces one ERROR line, not two.
std::optional<RifRegisters> rif_registers() {
  const auto rif_enable = family_register(CmsdkModuleIdx::RIF_ENABLE);
  if (!rif_enable) return std::nullopt;
  const auto mode_cntl = family_register(CmsdkModuleIdx::MODE_CNTL);
  if (!mode_cntl) return std::nullopt;
  return RifRegisters{*rif_enable, *mode_cntl};
}

// The mode register takes a write only while the radio interface is opened for it.
bool write_mode_framed(AppShell& shell, const RifRegisters& regs, int64_t value) {
  // run_chain stops at the first false write. If opening fails, the mode write and the closing
  // write are both skipped; if the mode write fails, the closing write is skipped.
  return run_chain({
      [&] { return shell.memory_write(regs.rif_enable, RIF_WRITE_OPEN); },
      [&] { return shell.memory_write(regs.mode_cntl, value); },
      [&] { return shell.memory_write(regs.rif_enable, RIF_WRITE_CLOSED); },
  });
}

// The start shared by the plain and the CTE paths, which differ only in the LE command.
bool start_tx_framed(AppShell& shell, const Step& le_command, int chan, int rate, int pwr, bool infinite) {
  // shell.reset() zeroes the mode and test-control registers first, so every start begins from the
  // same register state.
  if (!shell.reset()) return false;
  const auto regs = rif_registers();
  if (!regs) return false;
  if (rate == RATE_SINGLE_TONE) {
    // The tone needs no LE command: one framed mode write starts the carrier. Example: chan 10,
    // pwr 3 gives 0x6700000 | 0x10 | (10 << 14) | 3 = 0x6728013.
    const int64_t tone = MODE_TONE | MODE_POWER_ENABLE | (int64_t{chan} << MODE_BLE_CHANNEL_SHIFT) | pwr;
    return write_mode_framed(shell, *regs, tone);
  }
  // Order: the LE command starts the test, the framed mode write then sets the power, and only
  // then is the infinite bit set. The `!infinite ||` form makes the last step succeed without a
  // write for duty-cycle tests.
  return run_chain({
      le_command,
      [&] { return write_mode_framed(shell, *regs, MODE_POWER_ENABLE | pwr); },
      [&] { return !infinite || shell.rftestcntl_write(RFTESTCNTL_INFINITE_TX); },
  });
}

const char* const TRACE_GAP = "             ";  // 13 blanks keep the trace columns aligned

// What every test start checks before it touches the chip: a chosen family, no running test
// and options that parse. Nothing when the start must not go on.
std::optional<ParsedArgs> admit_start(AppShell& shell, const OptionParser& parser, const std::string& arg) {
  // No exchange has failed at this point, so the failure is counted by hand. Otherwise a one-shot
  // command's before-and-after comparison would read this refusal as success.
  if (chip_used.load() == ChipFamily::UNKNOWN) {
    dbg_print(DbgLevel::WARN, "unknown platform");
    note_failure();
    return std::nullopt;
  }
  if (!shell.check_state(TestState::IDLE)) return std::nullopt;
  return shell.process_args(parser, arg);
}

}  // namespace

// ---- Shell commands ---------------------------------------------------------------------------

bool AppShell::do_txtest(const std::string& arg, bool csfcc, bool test_mode2) {
  const auto parsed = admit_start(*this, *txtest_arg, arg);
  if (!parsed) return false;
  const TxOptions o = read_tx_options(*parsed);

  dbg_print(DbgLevel::TRACE, "Starting TX Test, chan: " + std::to_string(o.chan) + "," + TRACE_GAP +
                                 "type:" + std::to_string(o.type) + ", len:" + std::to_string(o.len) +
                                 ", rate:" + std::to_string(o.rate) + "," + TRACE_GAP +
                                 "pwr:" + std::to_string(o.pwr) + ", infinite:" + flag_text(o.infinite));
  // Cleared on every start attempt, before a path is chosen and whether or not the start succeeds.
  tx_count = 0;

  bool started = false;
  // The family and the command versions are read at start time, so a platform command between two
  // starts changes the path the next start takes.
  switch (choose_tx_path(chip_used.load(), tx_test_ver.load(), csfcc, test_mode2)) {
    case TxPath::TIBRO_CS_MODE2:
      // A channel-sounding transmission, not a radio test: the test state stays as it is.
      return start_cs_test_mode2_tibro(o.chan, o.pwr);
    case TxPath::TIBRO_CS_FCC:
      started = start_tx_tibro_cs_fcc(o.chan, o.type, o.len, o.rate, o.pwr, o.infinite);
      break;
    case TxPath::TIBRO:
      started = start_tx_tibro(o.chan, o.type, o.len, o.rate, o.pwr, o.infinite);
      break;
    case TxPath::CTE_V4:
      started = start_tx_v4(o.chan, o.type, o.len, o.rate, o.pwr, o.infinite, o.cte_len, o.cte_type,
                            o.sp_len, o.ant_id);
      break;
    case TxPath::PLAIN:
      started = start_tx(o.chan, o.type, o.len, o.rate, o.pwr, o.infinite);
      break;
  }
  // Set even after a failed start: the chip may be half way into the test, so only a stop or
  // reset may clear it.
  state = tx_state_after_start(o);
  return started;
}

bool AppShell::do_rxtest(const std::string& arg, bool csfcc) {
  const auto parsed = admit_start(*this, *rxtest_arg, arg);
  if (!parsed) return false;
  const RxOptions o = read_rx_options(*parsed);

  dbg_print(DbgLevel::TRACE, "Starting RX Test, chan: " + std::to_string(o.chan) + "," + TRACE_GAP +
                                 "rate:" + std::to_string(o.rate) + ", infinite:" + flag_text(o.infinite));

  bool started = false;
  switch (choose_rx_path(chip_used.load(), rx_test_ver.load(), csfcc)) {
    case RxPath::TIBRO_CS_FCC:
      started = start_rx_tibro_cs_fcc(o.chan, o.rate, o.infinite);
      break;
    case RxPath::TIBRO:
      started = start_rx_tibro(o.chan, o.rate, o.infinite);
      break;
    case RxPath::CTE_V3:
      started = start_rx_v3(o.chan, o.rate, o.infinite, o.cte_len, o.cte_type, o.slot, o.sp_len, o.ant_id);
      break;
    case RxPath::PLAIN:
      started = start_rx(o.chan, o.rate, o.infinite);
      break;
  }
  // Set whether or not the start succeeded, as in do_txtest. Only infinite decides the state,
  // since reception has no tone mode.
  state = o.infinite ? TestState::RX_INFINITE : TestState::RX_DUTY;
  return started;
}

// ---- Transmit paths ------------------------------------------------------------------------

bool AppShell::start_tx(int chan, int pkt_type, int pkt_len, int rate, int pwr, bool infinite) {
  // The step captures the arguments by reference; it runs only inside start_tx_framed, while they
  // are still alive.
  const Step le_command = [&] { return start_tx_test(chan, pkt_len, pkt_type, rate); };
  return start_tx_framed(*this, le_command, chan, rate, pwr, infinite);
}

bool AppShell::start_tx_v4(int chan, int pkt_type, int pkt_len, int rate, int pwr, bool infinite, int cte_len,
                           int cte_type, int sp_len, const std::string& ant_id) {
  // Only the LE command gets the dBm level; start_tx_framed still writes the gain index pwr into
  // the mode register. An index outside TX_PWR_DBM_LEVELS makes this step log an ERROR line and
  // return false, so the chain stops before the mode write.
  const Step le_command = [&] {
    int dbm = 0;
    if (!run_logged([&] { dbm = dbm_for_power_index(pwr); })) return false;
    return start_tx_test_v4(chan, pkt_len, pkt_type, rate, dbm, cte_len, cte_type, sp_len, ant_id);
  };
  return start_tx_framed(*this, le_command, chan, rate, pwr, infinite);
}

bool AppShell::start_tx_tibro(int chan, int pkt_type, int pkt_len, int rate, int pwr, bool infinite) {
  // The settle delay follows the reset even when the reset failed, so a failed reset still waits
  // before returning false.
  const bool reset_ok = reset_tibro();
  sleep_for(timings.reset_settle_s);
  if (!reset_ok) return false;
  if (rate == RATE_SINGLE_TONE) {
    const auto mode_cntl = family_register(CmsdkModuleIdx::MODE_CNTL);
    // Unlike the framed tone in start_tx_framed, the tibro tone write has no radio-interface
    // framing and no power field.
    return mode_cntl && memory_write_tibro(*mode_cntl, MODE_TONE | (int64_t{chan} << MODE_BLE_CHANNEL_SHIFT));
  }
  if (infinite) write_infinite_pattern(*this, pkt_type);  // the start command decides the result
  // Here pwr goes straight in as the dBm level, with no index conversion. The rate goes in as the
  // phy argument, which start_tx_test_v4 turns into a code with tx_phy_code.
  return start_tx_test_v4(chan, pkt_len, pkt_type, rate, pwr, 0, 0, 0, "");
}

// ---- Receive paths -------------------------------------------------------------------------

bool AppShell::start_rx(int chan, int rate, bool infinite) {
  // Each step runs only if the one before succeeded, so a failed reset sends no receiver test
  // command.
  return run_chain({
      [&] { return reset(); },
      [&] { return start_rx_test(chan, rate); },
      [&] { return !infinite || rftestcntl_write(RFTESTCNTL_INFINITE_RX); },
  });
}

bool AppShell::start_rx_v3(int chan, int rate, bool infinite, int cte_len, int cte_type, int slot, int sp_len,
                           const std::string& ant_id) {
  return run_chain({
      [&] { return reset(); },
      [&] { return start_rx_test_v3(chan, rate, cte_len, cte_type, slot, sp_len, ant_id); },
      [&] { return !infinite || rftestcntl_write(RFTESTCNTL_INFINITE_RX); },
  });
}

// On tibro, infinite reception is set by a tibro memory write of LC_RFT_INFINITE_RX to
// LC_RFT_CTRL0, not through RFTESTCNTL.
bool AppShell::start_rx_tibro(int chan, int rate, bool infinite) {
  return run_chain({
      [&] { return reset_tibro(); },
      [&] { return start_rx_test(chan, rate); },
      [&] { return !infinite || memory_write_tibro(LC_RFT_CTRL0_ADDR, LC_RFT_INFINITE_RX); },
  });
}

// ---- LE test starts ----------------------------------------------------------------------

bool AppShell::start_tx_test(int chan, int pkt_len, int pkt_type, int rate) {
  // tx_phy_code runs inside the build lambda, so rate 4, which has no TX code, fails here with an
  // ERROR line and false.
  return run_and_announce(
      *this, [&] { return HciTxTest(chan, pkt_len, pkt_type, tx_phy_code(rate)); },
      "LE Enhanced Tx Test command succeeded");
}

// Despite its name, phy carries the rate option: tx_phy_code converts it to a code, and power_byte
// turns the signed dBm level into the command's byte.
bool AppShell::start_tx_test_v4(int chan, int pkt_len, int pkt_type, int phy, int tx_pw_lvl, int cte_len,
                                int cte_type, int sp_len, const std::string& ant_id) {
  return run_and_announce(
      *this,
      [&] {
        return HciTxTestV4(chan, pkt_len, pkt_type, tx_phy_code(phy), power_byte(tx_pw_lvl), cte_len, cte_type,
                           sp_len, ant_id);
      },
      "LE Enhanced Tx Test command(V4) succeeded");
}

// Rates 2, 3 and 4 all map to receiver code 3.
bool AppShell::start_rx_test(int chan, int rate) {
  return run_and_announce(
      *this, [&] { return HciRxTest(chan, rx_phy_code(rate)); }, "LE Enhanced Receiver Test command succeeded");
}

bool AppShell::start_rx_test_v3(int chan, int rate, int cte_len, int cte_type, int slot, int sp_len,
                                const std::string& ant_id) {
  return run_and_announce(
      *this, [&] { return HciRxTestV3(chan, rx_phy_code(rate), cte_len, cte_type, slot, sp_len, ant_id); },
      "LE Enhanced Rx Test command(V3) succeeded");
}

// ---- Resets -------------------------------------------------------------------------------

bool AppShell::reset() {
  // HCI reset first, then a framed mode write of 0, then a zero test-control write; any failure
  // stops the rest and returns false.
  if (!hci_reset(*this)) return false;
  const auto regs = rif_registers();
  if (!regs) return false;
  return run_chain({
      [&] { return write_mode_framed(*this, *regs, 0); },
      [&] { return rftestcntl_write(0); },
  });
}

// The tibro variant clears the mode register without opening the radio interface, and clears
// LC_RFT_CTRL0 instead of RFTESTCNTL.
bool AppShell::reset_tibro() {
  if (!hci_reset(*this)) return false;
  const auto mode_cntl = family_register(CmsdkModuleIdx::MODE_CNTL);
  if (!mode_cntl) return false;
  return run_chain({
      [&] { return memory_write_tibro(*mode_cntl, 0); },
      [&] { return memory_write_tibro(LC_RFT_CTRL0_ADDR, 0); },
  });
}

}  // namespace app_cmds
