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
  } catch (const HciTimeoutError& e) {
    dbg_print(DbgLevel::ERROR, e.what());
  } catch (const HciInvalidArgument& e) {
    dbg_print(DbgLevel::ERROR, e.what());
  } catch (const SerialError& e) {
    dbg_print(DbgLevel::ERROR, e.what());
  }
}

}  // namespace

std::pair<int, int> AppShell::do_hci_version() {
  std::pair<int, int> version{0, 0};
  radio::run_logged([&] {
    HciReadVersion cmd;
    execute_hci_task(cmd);
    version = {cmd.hci_ver, cmd.lmp_subversion};
  });
  return version;
}

// The chip drops into the mode without answering, so nothing waits for an answer.
bool AppShell::do_set_power_save_mode(int64_t mode) {
  HciSetPowerSaveMode cmd(mode);
  hci->write_cmd(cmd.pack_cmd());
  return true;
}

bool AppShell::do_gpio_self_test(const std::vector<int64_t>& pin_list) {
  bool passed = false;
  radio::run_logged([&] {
    HciStartGpioTest cmd(pin_list);
    execute_hci_task(cmd);
    passed = cmd.status == StatusCode::SUCCESS;
  });
  return passed;
}

// The chip runs the benchmark before it answers, so the wait grows with the iterations.
int AppShell::do_get_mcu_score(int64_t clock_mhz, int64_t iterations) {
  const double timeout =
      std::floor(static_cast<double>(iterations) / TIMEOUT_BASE_ITERATION) * timings.timeout_span_base_s;
  int score = 0;
  radio::run_logged([&] {
    HciGetMcuScore cmd(clock_mhz, iterations);
    execute_hci_task(cmd, timeout);
    score = cmd.score;
  });
  return score;
}

std::optional<std::string> AppShell::do_get_ate_tag() {
  std::optional<std::string> tag;
  radio::run_logged([&] {
    HciGetAteTag cmd;
    execute_hci_task(cmd);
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
