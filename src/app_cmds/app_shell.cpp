/*
 * Connects the interactive shell to a chip over an HCI UART worker. The constructor starts the
 * worker, installs a restore callback on it, builds the option parsers and sets the line reader.
 * Register reads and writes each build one HCI command and run it inside radio::read_logged or
 * radio::run_logged. Each exchange goes through execute_hci_task, which refuses once the bound
 * link was lost and turns a non-zero chip status into HciStatusError. check_state gates test
 * commands on the current TestState, and refusals by that gate or by option parsing are counted
 * with radio::note_failure.
 */
#include "app_cmds/app_shell.h"

#include <array>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <thread>

#include "app_cmds/radio_steps.h"
#include "app_cmds/shell_console.h"
#include "co_hci/hci_errors.h"
#include "co_hci/hci_pkt.h"
#include "ui_res/number_text.h"
#include "utility/dbg_print.h"

namespace app_cmds {

// Process-wide atomics, so any thread can read the chosen chip family and the test command
// versions; the family stays UNKNOWN until a caller sets it.
std::atomic<ChipFamily> chip_used{ChipFamily::UNKNOWN};
std::atomic<HciTestCmdVer> tx_test_ver{HciTestCmdVer::V2};
std::atomic<HciTestCmdVer> rx_test_ver{HciTestCmdVer::V2};

namespace {

struct StateText {
  TestState state;
  const char* text;
};

// A state left out of this table is printed as "unknown" by test_state_text.
constexpr std::array<StateText, 6> STATE_TEXTS{{
    {TestState::IDLE, "idle"},
    {TestState::TX_DUTY, "duty-cycle tx"},
    {TestState::RX_DUTY, "duty-cycle rx"},
    {TestState::TX_INFINITE, "infinite tx"},
    {TestState::RX_INFINITE, "infinite rx"},
    {TestState::TX_TONE, "single tone tx"},
}};

// The guard's refusal texts line the two states up in fixed columns.
const std::string NOT_RUNNING_GAP(25, ' ');
const std::string CURRENT_STATE_GAP(29, ' ');

// The baud rate arrives as command-line text; refuse it before any port is touched.
int baud_from_text(const std::string& text) {
  const std::optional<int64_t> value = parse_whole_number(text);
  // The range check comes before narrowing: "115200" passes, while "3000000000" exceeds int and is
  // refused with the same message as non-numeric text.
  if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
    throw std::invalid_argument("invalid baud rate: '" + text + "' is not a whole number");
  return static_cast<int>(*value);
}

}  // namespace

const char* test_state_text(TestState state) {
  for (const auto& entry : STATE_TEXTS)
    if (entry.state == state) return entry.text;
  return "unknown";
}

// ---- Construction and port -------------------------------------------------------------------

AppShell::AppShell(const std::string& port_name, int baud_rate, bool flow_control, TransportTimings transport,
                   EngineTimings engine)
    : port(port_name),
      baud(baud_rate),
      cts_rts(flow_control),
      hci(std::make_unique<HciUartWorker>(port_name, baud_rate, flow_control, transport)),
      timings(engine) {
  hci->start();
  hci->set_chip_restore([this] { restore_known_state(); });
  build_argparsers();
  // The lambda dereferences io.out on each call, so pointing io.out elsewhere later also moves the
  // prompt.
  io.read_line = [this](const std::string& prompt) { return console_read_line(prompt, *io.out); };
}

// The text overload throws std::invalid_argument from baud_from_text before the delegated
// constructor creates or starts the worker.
AppShell::AppShell(const std::string& port_name, const std::string& baud_text, bool cts_rts,
                   TransportTimings transport, EngineTimings engine)
    : AppShell(port_name, baud_from_text(baud_text), cts_rts, transport, engine) {}

// The restore uses this object, which is gone before its worker.
AppShell::~AppShell() { hci->set_chip_restore({}); }

bool AppShell::if_is_open() const { return hci->com_is_open(); }
void AppShell::if_close() { hci->close_conn(); }
void AppShell::reset_hci_buffers() { hci->reset_buffers(); }

// ---- Test state ------------------------------------------------------------------------------

bool AppShell::check_state(TestState desired) {
  // force bypasses the gate; a matching state passes without logging or counting a failure.
  if (force || state == desired) return true;
  // Requiring IDLE while a test runs names the running test; any other mismatch names both the
  // wanted and the current state.
  if (desired == TestState::IDLE) {
    dbg_print(DbgLevel::WARN, std::string("DISALLOWED: System is running test: ") + test_state_text(state));
  } else {
    dbg_print(DbgLevel::INFO, "DISALLOWED: System is not running:" + NOT_RUNNING_GAP + test_state_text(desired) +
                                  ", current state :" + CURRENT_STATE_GAP + test_state_text(state));
  }
  // Every refusal is counted as a failure, as a failed exchange would be.
  radio::note_failure();
  return false;
}

// ---- Transport wrappers ------------------------------------------------------------------------

namespace {
// A non-zero status is the chip's refusal: a failure of the exchange like a time-out.
void throw_on_refusal(const HciCommand& task) {
  if (task.status != StatusCode::SUCCESS) throw HciStatusError(task.opcode, task.status);
}
}  // namespace

// Records the worker's link-loss count now; later exchanges compare against it.
void AppShell::bind_to_current_link() { bound_links_lost_.store(int64_t(hci->links_lost())); }

void AppShell::refuse_after_link_loss() const {
  const int64_t bound = bound_links_lost_.load();
  // Before any binding nothing is checked; after it, any change in the count refuses every
  // exchange, e.g. bound at 2 with the worker now at 3 throws SerialError.
  if (bound != NOT_BOUND && uint64_t(bound) != hci->links_lost())
    throw SerialError("port " + port + " was lost: nothing is sent to the chip now there, which may be another device");
}

void AppShell::execute_hci_task(HciCommand& task, std::optional<double> timeout) {
  refuse_after_link_loss();
  hci->execute_hci_task(&task, timeout.value_or(timings.hci_timeout_s), 0, 0.0);
  throw_on_refusal(task);
}

// Differs from execute_hci_task only in its default timeout, cs_timeout_s instead of
// hci_timeout_s.
void AppShell::execute_hci_task_no_retry(HciCommand& task, std::optional<double> timeout) {
  refuse_after_link_loss();
  hci->execute_hci_task(&task, timeout.value_or(timings.cs_timeout_s), 0, 0.0);
  throw_on_refusal(task);
}

// ---- Register access ---------------------------------------------------------------------------

std::optional<uint32_t> AppShell::try_memory_read(int64_t addr) {
  return radio::read_logged<uint32_t>([&] {
    HciReadDbgMemory cmd(addr);
    execute_hci_task(cmd);
    // memory_val is read only after the exchange returned without throwing, so a lost link or a
    // refusal never yields a value here.
    return cmd.memory_val;
  });
}

// A failed read and a register holding zero both give 0; callers that must tell them apart use
// try_memory_read.
uint32_t AppShell::memory_read(int64_t addr) { return try_memory_read(addr).value_or(0); }

bool AppShell::memory_write(int64_t addr, int64_t data) {
  return radio::run_logged([&] {
    HciWriteDbgMemory cmd(addr, data);
    execute_hci_task(cmd);
  });
}

std::optional<uint32_t> AppShell::try_ble_reg_rd_cmd(int64_t addr, bool is_tibro) {
  return radio::read_logged<uint32_t>([&] {
    HciDbgRegRead cmd(addr, is_tibro);
    execute_hci_task(cmd);
    return cmd.reg_data;
  });
}

uint32_t AppShell::ble_reg_rd_cmd(int64_t addr, bool is_tibro) { return try_ble_reg_rd_cmd(addr, is_tibro).value_or(0); }

bool AppShell::ble_reg_write_cmd(int64_t reg_addr, int64_t data, bool is_tibro) {
  return radio::run_logged([&] {
    HciDbgRegWrite cmd(reg_addr, data, is_tibro);
    execute_hci_task(cmd);
    dbg_print(DbgLevel::INFO, "reg. write succeeded");
  });
}

// The tibro variants go through the debug register commands with is_tibro set, not through the
// debug memory commands.
std::optional<uint32_t> AppShell::try_memory_read_tibro(int64_t addr) { return try_ble_reg_rd_cmd(addr, true); }

uint32_t AppShell::memory_read_tibro(int64_t addr) { return ble_reg_rd_cmd(addr, true); }

bool AppShell::memory_write_tibro(int64_t reg_addr, int64_t data) { return ble_reg_write_cmd(reg_addr, data, true); }

bool AppShell::rftestcntl_write(int64_t data) {
  dbg_print(DbgLevel::INFO, "RFTESTCNTL writing");
  return ble_reg_write_cmd(RFTESTCNTL_REG, data);
}

// ---- Option parsers ------------------------------------------------------------------------------

void AppShell::build_argparsers() {
  args_txtest();
  args_rxtest();
  args_calfreq();
}

std::optional<ParsedArgs> AppShell::process_args(const OptionParser& parser, const std::string& text) {
  // Preset so that a failed word split reports the quoting problem; a parse failure replaces it
  // with the parser's own reason.
  std::string why = "unbalanced quote or trailing backslash";
  std::optional<ParsedArgs> parsed;
  if (auto words = split_words(text)) parsed = parser.parse(*words, &why);
  if (parsed) return parsed;
  // The help alone would not say which word was refused.
  if (!why.empty()) dbg_print(DbgLevel::ERROR, parser.prog() + ": error: " + why);
  radio::note_failure();
  *io.out << parser.help_text();
  io.out->flush();
  return std::nullopt;
}

// ---- Helpers -------------------------------------------------------------------------------------

void AppShell::sleep_for(double seconds) const {
  // Zero or negative durations skip the sleep entirely, so zeroed timings such as reset_settle_s
  // add no wait.
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace app_cmds
