// 16 MHz crystal calibration, the carrier it measures, and the radio readouts: frequency
// offset, RSSI, capacitance and the 32 kHz crystal register.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "app_cmds/app_shell.h"
#include "app_cmds/radio_options.h"
#include "app_cmds/radio_steps.h"
#include "app_cmds/xtal_cap_search.h"
#include "co_hci/hci_pkt.h"
#include "ui_res/number_text.h"
#include "utility/dbg_print.h"

namespace app_cmds {

using namespace radio;

namespace {

constexpr int64_t BLE_CHANNEL_0_HZ = 2'402'000'000;
constexpr int64_t BLE_CHANNEL_SPACING_HZ = 2'000'000;
constexpr int CALIBRATION_BITS = 5;  // the search covers a 5-bit capacitance value
constexpr const char* DELTA_PROMPT = "Enter Frequency Delta Value from Equipment: ";

// Frequency offset register: a 13-bit two's-complement count of 1,000,000 / 4096 Hz steps.
constexpr uint32_t FREQ_OFFSET_MASK = 0x1FFF;
constexpr uint32_t FREQ_OFFSET_SIGN = 0x1000;
constexpr uint32_t FREQ_OFFSET_STEPS_MASK = 0x0FFF;  // the magnitude's bit 12 carries no Hz
constexpr uint64_t FREQ_OFFSET_HZ_NUMERATOR = 1'000'000;
constexpr uint64_t FREQ_OFFSET_STEPS_PER_NUMERATOR = 4096;

constexpr uint32_t RSSI_BYTE_MASK = 0xFF;  // the register's low byte is the reading

constexpr uint32_t XTAL32K_OTHER_BITS = 0xFFFFFC00;
constexpr int64_t XOCAPOUT_MASK = 0x1F;
constexpr int64_t XOCAPIN_MASK = 0x3E0;
constexpr int XOCAPIN_SHIFT = 5;

constexpr int BLE_CHANNEL_GAP_WIDTH = 17;  // blanks in the carrier failure line
constexpr const char* RESULT_GAP = "             ";  // 13 blanks keep the result columns aligned

// Asks until the operator types a whole number; nothing at end of input.
std::optional<int64_t> ask_delta(const ShellIo& io) {
  while (io.read_line) {
    const std::optional<std::string> line = io.read_line(DELTA_PROMPT);
    if (!line) return std::nullopt;
    if (const auto delta = parse_whole_number(*line)) {
      dbg_print(DbgLevel::TRACE, "freq_delta: " + std::to_string(*delta));
      return delta;
    }
    dbg_print(DbgLevel::ERROR, "not a whole number: " + *line);
  }
  return std::nullopt;
}

// The shell's search removes a bit on a negative delta, which is right only where a larger
// capacitance lowers the carrier. It keeps its steps everywhere (scripts answer them), so a
// family whose trim runs the other way is told where its search is.
void warn_if_the_search_runs_backwards(ChipFamily family) {
  if (!XtalCapSearch::positive_error_removes_bit(family)) return;
  dbg_print(DbgLevel::WARN, "on " + chip_family_name(family) +
                                " a positive delta means too much capacitance, but this search removes a bit on a "
                                "negative delta and ends at the wrong value: the window's \"16MXtal Cal.\" (tab "
                                "\"16M CAL.\") searches this family");
}

}  // namespace

namespace radio {

uint32_t freq_offset_result(uint32_t reg) {
  const uint32_t raw = reg & FREQ_OFFSET_MASK;
  const bool negative = (raw & FREQ_OFFSET_SIGN) != 0;
  const uint32_t magnitude = negative ? (0u - raw) & FREQ_OFFSET_MASK : raw;
  // Exact: every step is a binary fraction of a Hz, so integer division truncates the true sum.
  const uint64_t hz =
      (magnitude & FREQ_OFFSET_STEPS_MASK) * FREQ_OFFSET_HZ_NUMERATOR / FREQ_OFFSET_STEPS_PER_NUMERATOR;
  return (negative ? FREQ_OFFSET_NEGATIVE : 0) | static_cast<uint32_t>(hz);
}

int64_t signed_freq_offset_hz(uint32_t sign_magnitude) {
  const auto magnitude = static_cast<int64_t>(sign_magnitude & ~FREQ_OFFSET_NEGATIVE);
  return (sign_magnitude & FREQ_OFFSET_NEGATIVE) ? -magnitude : magnitude;
}

uint32_t compose_32k_xtal_cap(uint32_t register_value, int64_t value) {
  return static_cast<uint32_t>((register_value & XTAL32K_OTHER_BITS) | (value & XOCAPOUT_MASK) |
                               ((value << XOCAPIN_SHIFT) & XOCAPIN_MASK));
}

}  // namespace radio

bool AppShell::do_enable_tx_cw_mode(int64_t channel) {
  return run_logged([&] {
    HciTxCwModeControl command(channel);
    execute_hci_task(command);
  });
}

bool AppShell::do_set_xtal_cap(int64_t cap_value) {
  return run_logged([&] {
    HciSetXtalCapValue command(cap_value);
    execute_hci_task(command);
  });
}

std::optional<int64_t> AppShell::do_calfreq(const std::string& arg) {
  const auto stop_without_answer = [this]() -> std::optional<int64_t> {
    dbg_print(DbgLevel::WARN, "calibration stopped: no frequency delta entered");
    do_calfreqstop();
    return std::nullopt;
  };
  const auto parsed = process_args(*calfreq_arg, arg);
  if (!parsed) return std::nullopt;
  const int ch = read_calfreq_channel(*parsed);
  if (!do_enable_tx_cw_mode(ch)) {
    dbg_print(DbgLevel::ERROR, "failed to enable Tx CW Mode on ch:" + std::string(BLE_CHANNEL_GAP_WIDTH, ' ') +
                                   std::to_string(ch));
    return std::nullopt;
  }
  dbg_print(DbgLevel::TRACE, "RF Channel: " + std::to_string(ch) +
                                 ", freq=" + std::to_string(BLE_CHANNEL_0_HZ + BLE_CHANNEL_SPACING_HZ * ch));

  warn_if_the_search_runs_backwards(chip_used);
  // Binary search from the top bit: keep a bit unless the carrier then lies below the target.
  int64_t value = 0;
  int64_t saved_delta = 0;
  for (int bit = CALIBRATION_BITS - 1; bit >= 0; --bit) {
    value += int64_t{1} << bit;
    dbg_print(DbgLevel::TRACE, "loop=" + std::to_string(bit) + " set xtal cap value: 0x" + hex_upper(static_cast<uint64_t>(value)));
    do_set_xtal_cap(value);
    const auto delta = ask_delta(io);
    if (!delta) return stop_without_answer();
    if (*delta < 0) {
      value -= int64_t{1} << bit;
      dbg_print(DbgLevel::TRACE, "freq_delta<0 case: 0x" + hex_upper(static_cast<uint64_t>(value)) + " restore");
    } else {
      saved_delta = *delta;
    }
  }

  // The search rounds down; one step up may land closer to the target.
  if (saved_delta > 0 && value > 0) {
    dbg_print(DbgLevel::TRACE, "Final Test set xtal cap value: 0x" + hex_upper(static_cast<uint64_t>(value + 1)));
    do_set_xtal_cap(value + 1);
    const auto delta = ask_delta(io);
    if (!delta) return stop_without_answer();
    if (std::llabs(*delta) < std::llabs(saved_delta)) {
      value += 1;
      dbg_print(DbgLevel::TRACE, "##Result: Delta=" + std::to_string(*delta));
    } else {
      dbg_print(DbgLevel::TRACE, "##Result: Delta=" + std::to_string(saved_delta));
    }
  }
  dbg_print(DbgLevel::INFO, "##Result Channel: " + std::to_string(ch) + "," + RESULT_GAP +
                                "Calibration result: " + std::to_string(value));
  // The chip keeps the last value the search set, which need not be the result.
  dbg_print(DbgLevel::INFO, "set_xtal_cap " + std::to_string(value) + " writes it");
  do_calfreqstop();
  return value;
}

void AppShell::do_calfreqstop() {
  if (const auto mode_cntl = family_register(CmsdkModuleIdx::MODE_CNTL)) memory_write(*mode_cntl, 0);
}

std::optional<uint32_t> AppShell::try_reportfreq() {
  const auto address = family_register(CmsdkModuleIdx::FREQ_OFFSET);
  if (!address) return std::nullopt;
  const std::optional<uint32_t> reg = try_memory_read(*address);
  if (!reg) return std::nullopt;
  const uint32_t result = freq_offset_result(*reg);
  dbg_print(DbgLevel::TRACE, std::string("Freq. Offset = ") + ((result & FREQ_OFFSET_NEGATIVE) ? "-" : "+") +
                                 std::to_string(result & ~FREQ_OFFSET_NEGATIVE));
  return result;
}

uint32_t AppShell::do_reportfreq() { return try_reportfreq().value_or(0); }

std::optional<int> AppShell::try_reportrssi() {
  dbg_print(DbgLevel::TRACE, "report rssi.");
  const auto address = family_register(CmsdkModuleIdx::RSSI_VAL);
  if (!address) return std::nullopt;
  const std::optional<uint32_t> reg = try_memory_read(*address);
  if (!reg) return std::nullopt;
  return static_cast<int>(*reg & RSSI_BYTE_MASK);
}

int AppShell::do_reportrssi() { return try_reportrssi().value_or(0); }

std::optional<uint32_t> AppShell::try_reportcap() {
  const auto address = family_register(CmsdkModuleIdx::CAP_VAL);
  if (!address) return std::nullopt;
  return read_logged<uint32_t>([&] {
    HciReadMemory command(*address);
    execute_hci_task(command);
    return command.memory_val;
  });
}

uint32_t AppShell::do_reportcap() { return try_reportcap().value_or(0); }

bool AppShell::do_set_32k_xtal_cap(int64_t cap_value) {
  return run_logged([&] {
    HciWritePmuReg command(PMU_TOP_REG_BLADDR, PMU_TOP_PMU2_REG_ADDR, cap_value, true);
    execute_hci_task(command);
  });
}

std::optional<uint32_t> AppShell::try_read_32k_xtal_cap() {
  return read_logged<uint32_t>([&] {
    HciReadPmuReg command(PMU_TOP_REG_BLADDR, PMU_TOP_PMU2_REG_ADDR, true);
    execute_hci_task(command);
    return command.reg_data;
  });
}

int64_t AppShell::do_read_32k_xtal_cap() {
  const std::optional<uint32_t> value = try_read_32k_xtal_cap();
  return value ? int64_t{*value} : -1;
}

bool AppShell::do_assign_32k_xtal_out_pin(int64_t pin) {
  return run_logged([&] {
    HciXtal32kPinOut command(pin);
    execute_hci_task(command);
  });
}

}  // namespace app_cmds
