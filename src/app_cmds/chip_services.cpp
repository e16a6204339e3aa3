// Single service exchanges with the chip that are not radio tests.
#include <cmath>

#include "app_cmds/app_shell.h"
#include "app_cmds/radio_steps.h"
#include "co_hci/hci_errors.h"
#include "co_hci/hci_pkt.h"
#include "utility/dbg_print.h"

namespace app_cmds {

namespace {

// The settings commands let anything but a transport failure reach their caller.
template <typename Exchange>
void run_logged_transport_failures(Exchange&& exchange) {
  try {
    exchange();
    return;
  } catch (const HciTimeoutError& e) {
    dbg_print(DbgLevel::ERROR, e.what());
  } catch (const HciInvalidArgument& e) {
    dbg_print(DbgLevel::ERROR, e.what());
  } catch (const HciStatusError& e) {
    dbg_print(DbgLevel::ERROR, e.what());
  } catch (const SerialError& e) {
    dbg_print(DbgLevel::ERROR, e.what());
  }
  radio::note_failure();
}

}  // namespace

std::optional<std::pair<int, int>> AppShell::try_hci_version() {
  return radio::read_logged<std::pair<int, int>>([&] {
    HciReadVersion cmd;
    execute_hci_task(cmd);
    return std::pair{cmd.hci_ver, cmd.lmp_subversion};
  });
}

std::pair<int, int> AppShell::do_hci_version() { return try_hci_version().value_or(std::pair{0, 0}); }

// The chip drops into the mode without answering, so nothing waits for an answer.
bool AppShell::do_set_power_save_mode(int64_t mode) {
  HciSetPowerSaveMode cmd(mode);
  refuse_after_link_loss();
  hci->write_cmd(cmd.pack_cmd());
  return true;
}

bool AppShell::do_gpio_self_test(const std::vector<int64_t>& pin_list) {
  bool passed = false;
  radio::run_logged([&] {
    HciStartGpioTest cmd(pin_list);
    try {
      execute_hci_task(cmd);
    } catch (const HciStatusError&) {
      // The status is the test's verdict, not a refusal of the command.
    }
    passed = cmd.status == StatusCode::SUCCESS;
  });
  return passed;
}

// The chip runs the benchmark before it answers, so the wait grows with the iterations.
std::optional<int> AppShell::try_get_mcu_score(int64_t clock_mhz, int64_t iterations) {
  const double timeout =
      std::floor(static_cast<double>(iterations) / TIMEOUT_BASE_ITERATION) * timings.timeout_span_base_s;
  return radio::read_logged<int>([&] {
    HciGetMcuScore cmd(clock_mhz, iterations);
    radio::warn_on_refusal([&] { execute_hci_task(cmd, timeout); });
    return cmd.score;
  });
}

int AppShell::do_get_mcu_score(int64_t clock_mhz, int64_t iterations) {
  return try_get_mcu_score(clock_mhz, iterations).value_or(0);
}

std::optional<std::string> AppShell::do_get_ate_tag() {
  std::optional<std::string> tag;
  radio::run_logged([&] {
    HciGetAteTag cmd;
    radio::warn_on_refusal([&] { execute_hci_task(cmd); });
    tag = cmd.ts_serial;
  });
  return tag;
}

void AppShell::do_set_dtm_pkt_interval(int64_t interval) {
  run_logged_transport_failures([&] {
    HciSetDtmPktInterval cmd(interval);
    execute_hci_task(cmd);
  });
}

void AppShell::do_set_cs_test_unsync_mode(int64_t enable) {
  run_logged_transport_failures([&] {
    HciSetCsTestUnsyncMode cmd(enable);
    execute_hci_task(cmd);
  });
}

}  // namespace app_cmds
