#pragma once
// The test engine and command shell: one object per open port. The window and the chip test
// call its methods with typed arguments; the shell calls the same methods from command lines.
#include <atomic>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_cmds/command_result.h"
#include "app_cmds/option_parser.h"
#include "co_hci/hci_command.h"
#include "io_inf/hci_uart_worker.h"
#include "quorvel_hw/cmsdk.h"
#include "quorvel_hw/co_bt_defines.h"

namespace app_cmds {

// Module-wide state, shared by every AppShell; read at the moment of use. Atomics because the
// window's polling threads read what its event thread writes.
extern std::atomic<ChipFamily> chip_used;
extern std::atomic<HciTestCmdVer> tx_test_ver;
extern std::atomic<HciTestCmdVer> rx_test_ver;

inline constexpr int TX_PWR_DBM_LEVELS[12] = {-20, -10, -8, -6, -4, -2, 0, 2, 4, 6, 8, 10};
inline constexpr uint32_t LC_RFT_CTRL0_ADDR = 0x401200CC;
inline constexpr uint32_t RFTESTCNTL_REG = 0xD0;    // BLE controller RF test control register
inline constexpr uint32_t TX_PKT_COUNT_REG = 0xD4;  // BLE controller transmitted-packet counter
inline constexpr uint32_t PMU_TOP_REG_BLADDR = 9;
inline constexpr uint32_t PMU_TOP_PMU2_REG_ADDR = 12;
inline constexpr int TIMEOUT_BASE_ITERATION = 32;

enum class TestState { IDLE, TX_DUTY, RX_DUTY, TX_INFINITE, RX_INFINITE, TX_TONE };
const char* test_state_text(TestState state);

// Every time-out and fixed wait of the engine, injectable so tests can shrink them.
struct EngineTimings {
  double hci_timeout_s = 3.0;    // every ordinary exchange
  double cs_timeout_s = 2.0;     // channel-sounding exchanges
  double reset_settle_s = 0.5;   // pause after the reset of the TIBRO_1X/LUNDRA TX paths
  double timeout_span_base_s = 1.5;  // MCU score: per TIMEOUT_BASE_ITERATION iterations
};

// Where the engine's plain output goes and where `calfreq` reads its console answers.
struct ShellIo {
  std::ostream* out = &std::cout;
  // Prints the prompt and reads one line; nothing at end of input.
  std::function<std::optional<std::string>(const std::string& prompt)> read_line;
};

class AppShell {
 public:
  AppShell(const std::string& port, int baud, bool cts_rts = true, TransportTimings transport = {},
           EngineTimings engine = {});
  // The baud rate as text: throws std::invalid_argument when it is not a whole number.
  AppShell(const std::string& port, const std::string& baud, bool cts_rts = true,
           TransportTimings transport = {}, EngineTimings engine = {});
  ~AppShell();

  // ---- Port --------------------------------------------------------------------------------
  bool if_is_open() const;
  void if_close();
  void reset_hci_buffers();
  HciUartWorker& worker() { return *hci; }
  // From now on nothing reaches the port once its link has been lost since this call, also after
  // the transport has reconnected: the chip found there may be another device. Each exchange then
  // fails with a SerialError before a byte is written. For a production slot, per device.
  void bind_to_current_link();

  // ---- Test state -------------------------------------------------------------------------
  bool check_state(TestState desired);

  // ---- Transport wrappers (one attempt each) ----------------------------------------------
  // Both throw HciStatusError when the answer carries a non-zero status, after the transport's
  // own failures (HciTimeoutError, HciInvalidArgument).
  void execute_hci_task(HciCommand& task, std::optional<double> timeout = std::nullopt);
  void execute_hci_task_no_retry(HciCommand& task, std::optional<double> timeout = std::nullopt);

  // ---- Register access ----------------------------------------------------------------------
  // The try_ readers give nothing when the read failed (an ERROR line says why), so a failed
  // read can be told from a real 0; the plain ones give their failure value instead.
  std::optional<uint32_t> try_memory_read(int64_t addr);
  std::optional<uint32_t> try_ble_reg_rd_cmd(int64_t addr, bool is_tibro = false);
  std::optional<uint32_t> try_memory_read_tibro(int64_t addr);
  uint32_t memory_read(int64_t addr);
  bool memory_write(int64_t addr, int64_t data);
  uint32_t ble_reg_rd_cmd(int64_t addr, bool is_tibro = false);
  bool ble_reg_write_cmd(int64_t reg_addr, int64_t data, bool is_tibro = false);
  uint32_t memory_read_tibro(int64_t addr);
  bool memory_write_tibro(int64_t reg_addr, int64_t data);
  bool rftestcntl_write(int64_t data);

  // ---- Option parsers -----------------------------------------------------------------------
  void build_argparsers();
  void args_txtest();
  void args_rxtest();
  void args_calfreq();
  void help_txtest();
  void help_rxtest();
  void help_calfreq();
  // Splits and parses; on failure prints the parser's help and gives nothing.
  std::optional<ParsedArgs> process_args(const OptionParser& parser, const std::string& text);

  // ---- Radio tests -------------------------------------------------------------------------
  bool do_txtest(const std::string& arg, bool csfcc = false, bool test_mode2 = false);
  bool do_rxtest(const std::string& arg, bool csfcc = false);
  bool start_tx(int chan, int pkt_type, int pkt_len, int rate, int pwr, bool infinite);
  bool start_tx_v4(int chan, int pkt_type, int pkt_len, int rate, int pwr, bool infinite, int cte_len,
                   int cte_type, int sp_len, const std::string& ant_id);
  bool start_tx_tibro(int chan, int pkt_type, int pkt_len, int rate, int pwr, bool infinite);
  bool start_rx(int chan, int rate, bool infinite);
  bool start_rx_v3(int chan, int rate, bool infinite, int cte_len, int cte_type, int slot, int sp_len,
                   const std::string& ant_id);
  bool start_rx_tibro(int chan, int rate, bool infinite);
  bool start_tx_test(int chan, int pkt_len, int pkt_type, int rate);
  bool start_tx_test_v4(int chan, int pkt_len, int pkt_type, int phy, int tx_pw_lvl, int cte_len,
                        int cte_type, int sp_len, const std::string& ant_id);
  bool start_rx_test(int chan, int rate);
  bool start_rx_test_v3(int chan, int rate, int cte_len, int cte_type, int slot, int sp_len,
                        const std::string& ant_id);
  bool reset();
  bool reset_tibro();

  // ---- Stops ---------------------------------------------------------------------------------
  void do_stoptx();
  int do_stoprx();
  void do_reset();
  int stop_test();
  std::optional<uint32_t> try_get_tx_nop_tibro();
  uint32_t do_get_tx_nop_tibro();
  void stoptxduty();
  void stoptxinfinite();
  void stoptxtone();
  int stoprxduty();
  void stoprxinfinite();
  void do_state();
  // After a command with an unknown outcome (a network link): ends any test and the carrier,
  // whatever `state` said, and sets IDLE. Runs on the transport's thread.
  void restore_known_state();

  // ---- Calibration and readouts -------------------------------------------------------------
  bool do_enable_tx_cw_mode(int64_t channel);
  bool do_set_xtal_cap(int64_t cap_value);
  // The capacitance value the search settled on; nothing when it did not finish.
  std::optional<int64_t> do_calfreq(const std::string& arg);
  void do_calfreqstop();
  std::optional<uint32_t> try_reportfreq();
  std::optional<int> try_reportrssi();
  std::optional<uint32_t> try_reportcap();
  std::optional<uint32_t> try_read_32k_xtal_cap();
  uint32_t do_reportfreq();
  int do_reportrssi();
  uint32_t do_reportcap();
  bool do_set_32k_xtal_cap(int64_t cap_value);
  int64_t do_read_32k_xtal_cap();
  bool do_assign_32k_xtal_out_pin(int64_t pin);

  // ---- Chip services -------------------------------------------------------------------------
  std::optional<std::pair<int, int>> try_hci_version();
  std::pair<int, int> do_hci_version();
  bool do_set_power_save_mode(int64_t mode);
  bool do_gpio_self_test(const std::vector<int64_t>& pin_list);
  // Nothing when no answer came; a score refused by its status is kept (WARN line).
  std::optional<int> try_get_mcu_score(int64_t clock_mhz, int64_t iterations);
  int do_get_mcu_score(int64_t clock_mhz, int64_t iterations);
  std::optional<std::string> do_get_ate_tag();
  void do_set_dtm_pkt_interval(int64_t interval = 5);
  void do_set_cs_test_unsync_mode(int64_t enable = 1);

  // ---- Channel-sounding FCC ------------------------------------------------------------------
  bool start_tx_tibro_cs_fcc(int chan, int pkt_type, int pkt_len, int rate, int pwr, bool infinite);
  bool start_rx_tibro_cs_fcc(int chan, int rate, bool infinite);
  bool set_txpwr_tibro(int64_t pwr);
  bool start_cs_hop_tx_tibro(int64_t ch, int64_t txpwr);
  bool stop_cs_hop_tx_tibro();
  bool start_cs_test_mode2_tibro(int64_t ch, int64_t txpwr, int64_t t_sw_time = 0,
                                 int64_t tone_antenna_config_selection = 0, int64_t tone_extension = 0);

  // ---- Channel sweep -------------------------------------------------------------------------
  // True when every channel passed; rows and the closing line go to the plain output.
  bool do_sweep(const std::string& arg);
  void help_sweep();
  // Set with the in-process virtual chip: starts its golden unit and gives that unit's port.
  std::function<std::string()> sim_golden_port;

  // ---- Line interpreter ----------------------------------------------------------------------
  // Runs one command line (the one-shot path and each line of the loop).
  void onecmd(const std::string& line);
  // The same; false when the command failed: refused by its parser, the state check or the
  // chip, an exchange that failed, or a read that gave no value.
  bool run_line(const std::string& line);
  // Reads lines until end of input: readline on a terminal, plain lines otherwise.
  // Reads and runs commands to the end of the input; the program's exit status.
  int cmdloop();
  void do_help(const std::string& arg);
  static constexpr const char* PROMPT = "(Cmd) ";

  // ---- Fields --------------------------------------------------------------------------------
  std::string port;
  int baud = 0;
  bool cts_rts = true;
  std::unique_ptr<HciUartWorker> hci;
  std::unique_ptr<OptionParser> txtest_arg, rxtest_arg, calfreq_arg;
  // Atomic: the transport's thread sets it when it brings the chip to a known state.
  std::atomic<TestState> state{TestState::IDLE};
  bool force = false;
  int64_t tx_count = 0;
  EngineTimings timings;
  ShellIo io;
  // The values of the last command run_line ran, for a caller that reports them.
  CommandResult command_result;

 private:
  std::string last_line_;
  void sleep_for(double seconds) const;
  // Throws SerialError when the bound link has been lost.
  void refuse_after_link_loss() const;
  static constexpr int64_t NOT_BOUND = -1;
  std::atomic<int64_t> bound_links_lost_{NOT_BOUND};
};

}  // namespace app_cmds
