/*
 * A Google Test fixture that gives each test a running virtual chip and an AppShell on
 * shell_port() with short timeouts. SetUp clears SONDEL_ variables, resets module-wide globals and
 * subscribes to debug log lines. It then starts the chip and builds the shell, whose output goes
 * to a string stream and whose input comes from a queue. TearDown destroys the shell before the
 * chip, unsubscribes and resets the globals again. Helpers inject chip faults and query the
 * collected lines under mutex_.
 */
#include "support/sim_fixture.h"

#include "support/sondel_environment.h"

#include <thread>

// Timeouts of TEST_HCI_TIMEOUT_S and no settling pause keep tests that wait for timeouts short.
TransportTimings SimFixture::short_transport_timings() {
  TransportTimings t;
  t.read_timeout_s = TEST_HCI_TIMEOUT_S;
  t.reopen_read_timeout_s = TEST_HCI_TIMEOUT_S;
  t.reconnect_interval_s = 0.05;
  t.open_settle_s = 0;
  return t;
}

app_cmds::EngineTimings SimFixture::short_engine_timings() {
  app_cmds::EngineTimings t;
  t.hci_timeout_s = TEST_HCI_TIMEOUT_S;
  t.cs_timeout_s = TEST_HCI_TIMEOUT_S;
  t.reset_settle_s = 0;
  t.timeout_span_base_s = TEST_HCI_TIMEOUT_S;
  return t;
}

namespace {

// These globals outlive a test within the same process, so both SetUp and TearDown reset them.
void reset_module_state() {
  app_cmds::chip_used = ChipFamily::UNKNOWN;
  app_cmds::tx_test_ver = HciTestCmdVer::V2;
  app_cmds::rx_test_ver = HciTestCmdVer::V2;
}

}  // namespace

void SimFixture::SetUp() {
  clear_sondel_environment();  // a SONDEL_ setting of the shell that runs the tests changes nothing here
  reset_module_state();
  // The listener may be called from other threads, hence the lock. Each line keeps its level for
  // lines_at().
  listener_ = dbg::add_listener([this](int level, const std::string& msg) {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, msg});
  });
  chip = std::make_unique<chipsim::VirtualChip>(chip_config());
  chip->start();
  shell = std::make_unique<app_cmds::AppShell>(shell_port(), shell_baud(), shell_cts_rts(), short_transport_timings(),
                                                short_engine_timings());
  shell->io.out = &out_;
  // With an empty queue, the first read_line returns nullopt, as at the end of input.
  feed_input({});
}

void SimFixture::TearDown() {
  // Objects are destroyed in reverse order of creation: the shell before the chip.
  shell.reset();
  chip.reset();
  dbg::remove_listener(listener_);
  reset_module_state();
}

void SimFixture::set_family(ChipFamily family) {
  app_cmds::chip_used = family;
  // The shell's argument parsers are built again after chip_used changes.
  shell->build_argparsers();
}

std::vector<uint16_t> SimFixture::journal_opcodes() const {
  std::vector<uint16_t> opcodes;
  for (const auto& entry : chip->journal()) opcodes.push_back(entry.opcode);
  return opcodes;
}

bool SimFixture::wait_for_journal(size_t count, std::chrono::milliseconds timeout) const {
  return chip->wait_for_journal(count, timeout);
}

void SimFixture::drop_answers(int count) {
  chipsim::FaultSpec fault;
  fault.fault = chipsim::Fault::NO_ANSWER;
  fault.count = count;
  chip->inject_fault(fault);
}

void SimFixture::delay_answers(double seconds, int count) {
  chipsim::FaultSpec fault;
  fault.fault = chipsim::Fault::LATE_ANSWER;
  fault.count = count;
  fault.delay_s = seconds;
  chip->inject_fault(fault);
}

void SimFixture::refuse(uint16_t opcode, uint8_t status) {
  chipsim::FaultSpec fault;
  fault.fault = chipsim::Fault::STATUS;
  fault.status = status;
  fault.opcode = opcode;
  chip->inject_fault(fault);
}

// Returns a copy, so callers scan the lines without holding the mutex while the listener appends.
std::vector<SimFixture::Line> SimFixture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> SimFixture::lines_at(DbgLevel level) const {
  std::vector<std::string> found;
  for (const auto& line : lines())
    if (line.level == static_cast<int>(level)) found.push_back(line.msg);
  return found;
}

bool SimFixture::has_line(DbgLevel level, const std::string& msg) const {
  for (const auto& text : lines_at(level))
    if (text == msg) return true;
  return false;
}

bool SimFixture::has_line_containing(DbgLevel level, const std::string& part) const {
  for (const auto& text : lines_at(level))
    if (text.find(part) != std::string::npos) return true;
  return false;
}

// Polls every 5 ms. rfind at position 0 is a prefix test, so prefix "TX" matches "TX done" but not
// "[TX]".
bool SimFixture::wait_for_line(DbgLevel level, const std::string& prefix, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& text : lines_at(level))
      if (text.rfind(prefix, 0) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void SimFixture::clear_output() {
  {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // Empties the stream the shell writes to.
  out_.str("");
}

// Replaces any earlier queue. Each read writes its prompt to out_, even at the end of input, and
// pops one line.
void SimFixture::feed_input(std::vector<std::string> lines) {
  input_.assign(lines.begin(), lines.end());
  shell->io.read_line = [this](const std::string& prompt) -> std::optional<std::string> {
    out_ << prompt;
    if (input_.empty()) return std::nullopt;
    std::string line = input_.front();
    input_.pop_front();
    return line;
  };
}
