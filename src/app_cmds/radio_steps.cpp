/*
 * Implements the shared machinery of the radio procedures: lookup tables from rate or packet type
 * to chip codes, wrappers that turn an exchange's exceptions into ERROR lines, and per-thread
 * failure counters. Every caught failure passes through logged_failure, which logs it, counts a
 * time-out, records whether the outcome is unknown and bumps the failure count. warn_on_refusal
 * bumps the count but touches neither the time-out count nor the unknown-outcome flag. The
 * counters are thread_local, so a caller compares failures_on_this_thread before and after its own
 * work and sees only its own thread's failures.
 */
#include "app_cmds/radio_steps.h"

#include <array>
#include <exception>
#include <string>

#include "app_cmds/app_shell.h"
#include "co_hci/hci_errors.h"
#include "utility/dbg_print.h"

namespace app_cmds::radio {

namespace {

// TX codes: 1M, 2M, coded S=8, coded S=2. The receiver has only one coded code, so 500K and the
// tone rate listen on it too.
constexpr std::array<int, 4> TX_PHY_BY_RATE{1, 2, 3, 4};
// Indexed by the rate option: rates 2, 3 and 4 all give code 3. The TX table has no entry at index
// 4, so tx_phy_code(4) throws.
constexpr std::array<int, 5> RX_PHY_BY_RATE{1, 2, 3, 3, 3};

// Low byte: 0x19 PRBS9, 0x1A PRBS15, 0x1B a repeated byte held in bits 8 to 15.
constexpr std::array<uint32_t, 8> INFINITE_TX_PATTERN{0x0019, 0xF01B, 0xAA1B, 0x001A,
                                                      0xFF1B, 0x001B, 0x0F1B, 0x551B};

// N comes first in the parameter list, but callers never spell it: both N and T are deduced from
// the array argument.
template <size_t N, class T>
T lookup(const std::array<T, N>& table, int index, const char* what) {
  // The negative test comes before the cast, which would otherwise turn -1 into a huge size_t that
  // passes the upper bound.
  if (index < 0 || static_cast<size_t>(index) >= N) {
    throw HciInvalidArgument(std::string(what) + " out of range: " + std::to_string(index));
  }
  return table[static_cast<size_t>(index)];
}

// Per thread, so failures on one thread never show up in another thread's before-and-after
// comparison.
thread_local uint64_t thread_failures = 0;
thread_local uint64_t thread_timeouts = 0;
thread_local bool last_outcome_unknown = false;

}  // namespace

void note_failure() { ++thread_failures; }
uint64_t failures_on_this_thread() { return thread_failures; }
uint64_t timeouts_on_this_thread() { return thread_timeouts; }
bool last_failure_outcome_unknown() { return last_outcome_unknown; }

bool run_chain(std::initializer_list<Step> steps) {
  // Starts true, so an empty list of steps counts as success.
  bool ok = true;
  for (const Step& step : steps) {
    ok = step();
    if (!ok) break;
  }
  return ok;
}

namespace {
bool logged_failure(const std::exception& e) {
  dbg_print(DbgLevel::ERROR, e.what());
  if (dynamic_cast<const HciTimeoutError*>(&e)) ++thread_timeouts;
  // Each failure of any other type resets the flag to false, so it always describes the latest
  // logged failure; successful exchanges leave it unchanged.
  last_outcome_unknown = dynamic_cast<const HciOutcomeUnknown*>(&e) != nullptr;
  note_failure();
  return false;
}
}  // namespace

bool run_logged(const std::function<void()>& exchange) {
  try {
    exchange();
    return true;
  } catch (const std::exception& e) {
    return logged_failure(e);
  }
}

// Any other exception type leaves this function neither logged nor counted.
bool run_logged_transport_errors(const std::function<void()>& exchange) {
  try {
    exchange();
    return true;
  } catch (const HciTimeoutError& e) {
    return logged_failure(e);
  } catch (const HciInvalidArgument& e) {
    return logged_failure(e);
  } catch (const HciStatusError& e) {
    return logged_failure(e);
  }
}

void warn_on_refusal(const std::function<void()>& exchange) {
  try {
    exchange();
  } catch (const HciStatusError& e) {
    dbg_print(DbgLevel::WARN, std::string(e.what()) + "; what it answered is kept");
    note_failure();
  }
}

std::optional<uint32_t> family_register(CmsdkModuleIdx index) {
  uint32_t address = 0;
  // cmsdk_addr runs inside run_logged, so whatever it throws becomes an ERROR line and nothing,
  // not an exception.
  if (!run_logged([&] { address = cmsdk_addr(chip_used.load(), index); })) return std::nullopt;
  return address;
}

int tx_phy_code(int rate) { return lookup(TX_PHY_BY_RATE, rate, "TX rate"); }
int rx_phy_code(int rate) { return lookup(RX_PHY_BY_RATE, rate, "RX rate"); }
uint32_t infinite_tx_pattern(int pkt_type) { return lookup(INFINITE_TX_PATTERN, pkt_type, "packet type"); }

bool write_infinite_pattern(AppShell& shell, int pkt_type) {
  uint32_t pattern = 0;
  // The && keeps the memory write from running when the pattern lookup failed.
  return run_logged([&] { pattern = infinite_tx_pattern(pkt_type); }) &&
         shell.memory_write(LC_RFT_CTRL0_ADDR, pattern);
}

const char* flag_text(bool value) { return value ? "True" : "False"; }

}  // namespace app_cmds::radio
