#pragma once
// Building blocks of the radio procedures: step chains, logged exchanges and the register
// values that start, stop and shape the radio tests.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "quorvel_hw/cmsdk.h"

namespace app_cmds {
class AppShell;
}

namespace app_cmds::radio {

using Step = std::function<bool()>;

// Runs each step only after the one before succeeded; gives the result of the last step run.
bool run_chain(std::initializer_list<Step> steps);

// Runs `exchange`; any error raised while building, sending or waiting, and the chip's refusal,
// becomes an ERROR line with its text and the result false.
bool run_logged(const std::function<void()>& exchange);

// The same, but only the transport's time-out and invalid-argument errors and the chip's refusal
// are caught; anything else is a programming or port fault the caller must see.
bool run_logged_transport_errors(const std::function<void()>& exchange);

// A read by `exchange`, which gives the value; nothing, after an ERROR line, when it fails.
template <class T, class Exchange>
std::optional<T> read_logged(Exchange&& exchange) {
  std::optional<T> value;
  run_logged([&] { value = exchange(); });
  return value;
}

// For commands whose results count whatever the status: runs `exchange` and turns the chip's
// refusal into a WARN line, so the caller goes on to read the results.
void warn_on_refusal(const std::function<void()>& exchange);

// Failures noted on the calling thread: failed or refused exchanges, and commands refused before
// they reach the chip. A one-shot command compares the count before and after it runs.
void note_failure();
uint64_t failures_on_this_thread();
// Of those, the exchanges that got no answer in time (a chip gone silent, not one that refused).
uint64_t timeouts_on_this_thread();
// Whether the last exchange that failed on this thread has an unknown outcome: over a network
// link it may still reach the chip.
bool last_failure_outcome_unknown();

// The register address for the current chip family; an ERROR line and nothing when the family
// has no register map (none chosen yet).
std::optional<uint32_t> family_register(CmsdkModuleIdx index);

// ---- Rates and payloads --------------------------------------------------------------------

inline constexpr int RATE_SINGLE_TONE = 4;

// LE test PHY codes by the `rate` option. Throw HciInvalidArgument outside the table.
int tx_phy_code(int rate);
int rx_phy_code(int rate);

// LC_RFT_CTRL0 value that makes the radio repeat payload `pkt_type` forever. Throws
// HciInvalidArgument outside 0 to 7.
uint32_t infinite_tx_pattern(int pkt_type);

// Writes the pattern for `pkt_type` to LC_RFT_CTRL0 with the debug memory write; false, with an
// ERROR line, when the type has no pattern or the write fails.
bool write_infinite_pattern(AppShell& shell, int pkt_type);

// ---- Register values -------------------------------------------------------------------------

inline constexpr int64_t MODE_POWER_ENABLE = 0x10;       // power index in the low bits is valid
inline constexpr int64_t MODE_TONE = 0x6700000;          // unmodulated carrier
inline constexpr int64_t MODE_CS_DUTY = 0x100000;        // channel-sounding radio with LE trigger
inline constexpr int MODE_BLE_CHANNEL_SHIFT = 14;        // 2 MHz BLE channel index
inline constexpr int MODE_CS_CHANNEL_SHIFT = 13;         // 1 MHz channel-sounding index
inline constexpr int64_t MODE_POWER_MASK = 0xF;

inline constexpr int64_t RFTESTCNTL_INFINITE_TX = 0x8000;
inline constexpr int64_t RFTESTCNTL_INFINITE_RX = 0x80000000;
inline constexpr int64_t LC_RFT_INFINITE_RX = 4;

inline constexpr int64_t RIF_WRITE_OPEN = 1;
inline constexpr int64_t RIF_WRITE_CLOSED = 0;

// The frequency offset register as one sign-and-magnitude word: bit 31 for a negative offset,
// bits 0 to 30 the offset in whole Hz (truncated).
uint32_t freq_offset_result(uint32_t reg);
inline constexpr uint32_t FREQ_OFFSET_NEGATIVE = 0x80000000;
// The sign-and-magnitude result as the signed number users read.
int64_t signed_freq_offset_hz(uint32_t sign_magnitude);

// The 32 kHz crystal register with `value` in both capacitance fields (bits 0-4 out, 5-9 in),
// other bits kept.
uint32_t compose_32k_xtal_cap(uint32_t register_value, int64_t value);

// "True" or "False", as the trace lines show flags.
const char* flag_text(bool value);

}  // namespace app_cmds::radio
