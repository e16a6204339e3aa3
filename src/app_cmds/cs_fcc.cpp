// Channel-sounding transmissions for regulatory measurements: the mode register carries the
// 1 MHz channel and the LE test command only triggers the radio.
#include <cstdint>
#include <optional>

#include "app_cmds/app_shell.h"
#include "app_cmds/radio_steps.h"
#include "co_hci/hci_pkt.h"
#include "utility/dbg_print.h"

namespace app_cmds {

using namespace radio;

namespace {

constexpr int TRIGGER_CHANNEL = 0;  // the mode register, not the command, picks the channel

int64_t cs_channel_bits(int64_t chan) { return chan << MODE_CS_CHANNEL_SHIFT; }

}  // namespace

bool AppShell::start_tx_tibro_cs_fcc(int chan, int pkt_type, int pkt_len, int rate, int pwr, bool infinite) {
  const bool reset_ok = reset_tibro();
  sleep_for(timings.reset_settle_s);
  if (!reset_ok) return false;
  const auto mode_cntl = family_register(CmsdkModuleIdx::MODE_CNTL);
  if (!mode_cntl) return false;

  // Only the power write decides the result; the steps before it report their own failures.
  if (rate == RATE_SINGLE_TONE) {
    memory_write_tibro(*mode_cntl, MODE_TONE | cs_channel_bits(chan));
  } else {
    memory_write_tibro(*mode_cntl, cs_channel_bits(chan) | MODE_CS_DUTY);
    start_tx_test(TRIGGER_CHANNEL, pkt_len, pkt_type, rate);
    if (infinite) write_infinite_pattern(*this, pkt_type);
  }
  return set_txpwr_tibro(pwr);
}

bool AppShell::start_rx_tibro_cs_fcc(int chan, int rate, bool infinite) {
  std::optional<uint32_t> mode_cntl;
  return run_chain({
      [&] { return reset_tibro(); },
      [&] { return (mode_cntl = family_register(CmsdkModuleIdx::MODE_CNTL)).has_value(); },
      [&] { return memory_write_tibro(*mode_cntl, cs_channel_bits(chan) | MODE_CS_DUTY); },
      [&] { return start_rx_test(TRIGGER_CHANNEL, rate); },
      [&] { return !infinite || memory_write_tibro(LC_RFT_CTRL0_ADDR, LC_RFT_INFINITE_RX); },
  });
}

bool AppShell::set_txpwr_tibro(int64_t pwr) {
  const auto mode_cntl = family_register(CmsdkModuleIdx::MODE_CNTL);
  if (!mode_cntl) return false;
  // Signed arithmetic on purpose: a negative dBm value stays negative, so the write refuses it
  // instead of sending a corrupted mode word.
  const int64_t mode = static_cast<int64_t>(memory_read_tibro(*mode_cntl));
  return memory_write_tibro(*mode_cntl, (mode & ~MODE_POWER_MASK) | MODE_POWER_ENABLE | pwr);
}

bool AppShell::start_cs_hop_tx_tibro(int64_t ch, int64_t txpwr) {
  return run_logged_transport_errors([&] {
    HciCsHopTx command(ch, txpwr);
    execute_hci_task_no_retry(command);
  });
}

bool AppShell::stop_cs_hop_tx_tibro() {
  return run_logged_transport_errors([&] {
    HciCsStopHopTx command;
    execute_hci_task_no_retry(command);
  });
}

bool AppShell::start_cs_test_mode2_tibro(int64_t ch, int64_t txpwr, int64_t t_sw_time,
                                         int64_t tone_antenna_config_selection, int64_t tone_extension) {
  return run_logged_transport_errors([&] {
    HciCsTestMode2 command(ch, txpwr, t_sw_time, tone_antenna_config_selection, tone_extension);
    execute_hci_task_no_retry(command);
  });
}

}  // namespace app_cmds
