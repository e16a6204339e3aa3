// The engine through Debian's ser2net serving a virtual chip's pseudo-terminal, in raw TCP and
// in RFC 2217 mode: the exchanges, 0xFF bytes both ways, a server that dies and comes back, and
// the serial settings arriving at the far port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "chipsim/chip_model.h"
#include "chipsim/radio_model.h"
#include "co_hci/co_opcodes.h"
#include "co_hci/hci_errors.h"
#include "io_inf/log_capture.h"
#include "support/ser2net_server.h"
#include "support/sim_fixture.h"

namespace {

using Mode = Ser2netServer::Mode;

class Ser2netLink : public SimFixture, public ::testing::WithParamInterface<Mode> {
 protected:
  std::string shell_port() override {
    server = std::make_unique<Ser2netServer>(chip->port_path(), GetParam());
    if (std::string error = server->start(); !error.empty()) throw std::runtime_error(error);
    return server->url();
  }
  int shell_baud() const override { return 460800; }
  bool shell_cts_rts() const override { return true; }
  void TearDown() override {
    SimFixture::TearDown();
    server.reset();
  }

  std::unique_ptr<Ser2netServer> server;
};

std::string mode_name(const ::testing::TestParamInfo<Mode>& info) { return info.param == Mode::RAW ? "Raw" : "Rfc2217"; }

INSTANTIATE_TEST_SUITE_P(Network, Ser2netLink, ::testing::Values(Mode::RAW, Mode::RFC2217), mode_name);

TEST_P(Ser2netLink, RunsVersionRadioTestsAndRegisterReads) {
  EXPECT_TRUE(shell->if_is_open());
  EXPECT_EQ(shell->do_hci_version(), std::make_pair(11, 0x0106));
  set_family(ChipFamily::TIBRO_1X);
  EXPECT_TRUE(shell->do_txtest("--chan 5"));
  shell->do_stoptx();
  EXPECT_TRUE(shell->do_rxtest("--chan 7"));
  EXPECT_GE(shell->do_stoprx(), 0);
  EXPECT_TRUE(shell->ble_reg_write_cmd(0x40, 0x1234));
  EXPECT_EQ(shell->ble_reg_rd_cmd(0x40), 0x1234u);
  EXPECT_EQ(lines_at(DbgLevel::ERROR), std::vector<std::string>{});
  EXPECT_EQ(lines_at(DbgLevel::WARN), std::vector<std::string>{});
}

TEST_P(Ser2netLink, CarriesFFBytesIntactBothWays) {
  clear_journal();
  EXPECT_TRUE(shell->memory_write(0x2000FFF0, 0xFF0000FF));
  ASSERT_EQ(journal().size(), 1u);
  EXPECT_EQ(journal()[0].raw, (Bytes{0x01, 0x02, 0xFC, 0x0A, 0xF0, 0xFF, 0x00, 0x20, 0x20, 0x04, 0xFF, 0x00, 0x00, 0xFF}));
  EXPECT_EQ(shell->memory_read(0x2000FFF0), 0xFF0000FFu);  // the answer carries the value's 0xFF bytes
}

TEST_P(Ser2netLink, ReconnectsAfterTheServerRestartsAndWritesNothingLate) {
  ASSERT_EQ(shell->do_hci_version(), std::make_pair(11, 0x0106));
  server->kill();
  ASSERT_TRUE(wait_for_line(DbgLevel::ERROR, "Serial read failed: "));
  clear_journal();
  // Asked while the server is down: the caller gives up, and the command must not go out later.
  EXPECT_EQ(shell->memory_read(0x2000FFF0), 0u);
  EXPECT_TRUE(has_line_containing(DbgLevel::WARN, "Dropped unsent HCI command 0101fc06"));
  ASSERT_EQ(server->start(), "");
  const auto restarted = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for_line(DbgLevel::INFO, "Connected to " + server->url(), std::chrono::seconds(6)));
  EXPECT_LT(std::chrono::steady_clock::now() - restarted, std::chrono::seconds(6));
  EXPECT_TRUE(has_line(DbgLevel::INFO, "Attempting to connect to " + server->url() + " at 460800 baud..."));
  EXPECT_EQ(shell->do_hci_version(), std::make_pair(11, 0x0106));
  ASSERT_EQ(journal().size(), 1u);  // the version read only
  EXPECT_EQ(journal()[0].raw, (Bytes{0x01, 0x01, 0x10, 0x00}));
}

// What the far port's terminal settings say, read from the pseudo-terminal ser2net opened.
struct FarPort {
  speed_t speed;
  bool rts_cts;
};

FarPort far_port(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::close(fd);
  return {cfgetospeed(&tio), (tio.c_cflag & CRTSCTS) != 0};
}

// Raw mode cannot reach the far port's settings: it keeps what ser2net's configuration says.
FarPort wanted_far_port(Mode mode) { return mode == Mode::RFC2217 ? FarPort{B460800, true} : FarPort{B115200, false}; }

// The settings arrive a moment after the connection.
FarPort await_far_port(const std::string& device, FarPort wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  FarPort seen = far_port(device);
  while ((seen.speed != wanted.speed || seen.rts_cts != wanted.rts_cts) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = far_port(device);
  }
  return seen;
}

TEST_P(Ser2netLink, Rfc2217SetsBaudAndFlowControlOnTheFarPort) {
  ASSERT_EQ(shell->do_hci_version(), std::make_pair(11, 0x0106));
  const FarPort seen = await_far_port(chip->port_path(), wanted_far_port(GetParam()));
  EXPECT_EQ(seen.speed, wanted_far_port(GetParam()).speed);
  EXPECT_EQ(seen.rts_cts, wanted_far_port(GetParam()).rts_cts);
}

// The server reopens the far port with its own defaults: the session sets baud and RTS/CTS again.
TEST_P(Ser2netLink, TrustAReconnectedPortGetsItsSettingsAgain) {
  ASSERT_EQ(shell->do_hci_version(), std::make_pair(11, 0x0106));
  server->kill();
  ASSERT_TRUE(wait_for_line(DbgLevel::ERROR, "Serial read failed: "));
  ASSERT_EQ(server->start(), "");
  ASSERT_TRUE(wait_for_line(DbgLevel::INFO, "Connected to " + server->url(), std::chrono::seconds(6)));
  ASSERT_EQ(shell->do_hci_version(), std::make_pair(11, 0x0106));
  const FarPort seen = await_far_port(chip->port_path(), wanted_far_port(GetParam()));
  EXPECT_EQ(seen.speed, wanted_far_port(GetParam()).speed);
  EXPECT_EQ(seen.rts_cts, wanted_far_port(GetParam()).rts_cts);
}

constexpr int64_t FIRST_ADDR = 0x20000100;
constexpr int64_t SECOND_ADDR = 0x20000104;

// A server that stalls with a carrier command in flight: nothing can recall what it holds, so the
// command's outcome is unknown. Once the server answers again, the chip is brought to a known
// state before anything else goes out: the carrier the late command started is switched off, and
// the test state says what the chip does.
TEST_P(Ser2netLink, TrustAPausedServerWithACarrierCommandInFlightLeavesTheChipIdle) {
  set_family(ChipFamily::TIBRO_1X);
  ASSERT_TRUE(shell->do_txtest("--chan 5"));
  ASSERT_EQ(shell->state, app_cmds::TestState::TX_DUTY);
  clear_journal();
  server->pause();
  EXPECT_FALSE(shell->run_line("enable_tx_cw_mode 20"));
  EXPECT_TRUE(has_line(DbgLevel::INFO, "enable_tx_cw_mode: outcome unknown"));
  EXPECT_TRUE(has_line(DbgLevel::ERROR, "HCI task timed out for attempt 1 (outcome unknown: the command may still "
                                        "reach the chip)"));
  EXPECT_FALSE(has_line_containing(DbgLevel::ERROR, "dropped before"));
  EXPECT_TRUE(shell->worker().chip_state_unknown());
  EXPECT_TRUE(shell->run_line("state"));
  EXPECT_TRUE(has_line(DbgLevel::WARN, "The chip's own state is unknown until it answers again: a command may still "
                                       "reach it"));
  // Nothing else goes out meanwhile, and a caller learns why.
  EXPECT_EQ(shell->try_memory_read(FIRST_ADDR), std::nullopt);
  EXPECT_TRUE(has_line(DbgLevel::WARN, "No turn for attempt 1: the chip is not yet back in a known state after a "
                                       "command with an unknown outcome"));
  std::this_thread::sleep_for(std::chrono::duration<double>(3 * TEST_HCI_TIMEOUT_S));  // barriers time out
  server->resume();
  ASSERT_TRUE(wait_for_line(DbgLevel::INFO, "The chip is in a known state again", std::chrono::seconds(10)));
  EXPECT_FALSE(shell->worker().chip_state_unknown());
  EXPECT_EQ(shell->state, app_cmds::TestState::IDLE);
  EXPECT_EQ(chip->model().radio_state().activity, chipsim::RadioActivity::IDLE);
  // The chip's own record: the late carrier command came (unless the server's purge dropped it),
  // and a reset after it; nothing else went out before.
  const std::vector<uint16_t> opcodes = journal_opcodes();
  const auto carrier = std::find(opcodes.begin(), opcodes.end(), OPCodes::TX_CW_MODE_CTRL_OPCODE);
  EXPECT_NE(std::find(carrier, opcodes.end(), OPCodes::HCI_RESET), opcodes.end());
  EXPECT_EQ(std::find(opcodes.begin(), opcodes.end(), OPCodes::HCI_DBG_RD_MEM_CMD_OPCODE), opcodes.end())
      << "a command went out before the chip was in a known state";
  // Once, however many barriers the stall took.
  EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), OPCodes::HCI_LE_TEST_END_CMD_OPCODE), 1);
  // Later still the carrier stays off: the late command was not still on its way.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(chip->model().radio_state().activity, chipsim::RadioActivity::IDLE);
  EXPECT_TRUE(shell->memory_write(SECOND_ADDR, 0x33333333));  // the link serves again
  EXPECT_EQ(shell->memory_read(SECOND_ADDR), 0x33333333u);
}

// The same stall with reads of one opcode: the late answer to the first read is never taken as
// the answer to the next.
TEST_P(Ser2netLink, TrustAStalledLinkWithASameOpcodeCommandAfterATimeOutGetsItsOwnAnswer) {
  ASSERT_TRUE(shell->memory_write(FIRST_ADDR, 0x11111111));
  ASSERT_TRUE(shell->memory_write(SECOND_ADDR, 0x22222222));
  server->pause();
  EXPECT_EQ(shell->try_memory_read(FIRST_ADDR), std::nullopt);
  server->resume();
  std::optional<uint32_t> second;
  for (int attempt = 0; attempt < 20 && !second; ++attempt) second = shell->try_memory_read(SECOND_ADDR);
  EXPECT_EQ(second, 0x22222222u);
}

// A client in the wrong mode would read the Telnet negotiation as answers, or time out: each
// says which scheme the server wants.
TEST(Ser2netMismatch, TrustTcpOnATelnetPortFailsTheOpeningAndRfc2217OnARawPortWarns) {
  if (const std::string missing = Ser2netServer::missing(); !missing.empty()) GTEST_SKIP() << missing;
  chipsim::VirtualChip chip;
  chip.start();
  TransportTimings timings = SimFixture::short_transport_timings();
  timings.open_settle_s = 0.1;  // as a user's port has it: the server's negotiation comes at once
  {
    Ser2netServer telnet_server(chip.port_path(), Mode::RFC2217);
    ASSERT_EQ(telnet_server.start(), "");
    const std::string raw_url = "tcp://127.0.0.1:" + std::to_string(telnet_server.port());
    try {
      HciUartWorker worker(raw_url, 115200, false, timings);
      ADD_FAILURE() << "opened";
    } catch (const SerialError& e) {
      EXPECT_STREQ(e.what(), "this port speaks Telnet (RFC 2217): use rfc2217://HOST:PORT");
    }
  }
  Ser2netServer raw_server(chip.port_path(), Mode::RAW);
  ASSERT_EQ(raw_server.start(), "");
  const std::string telnet_url = "rfc2217://127.0.0.1:" + std::to_string(raw_server.port());
  LogCapture log;
  HciUartWorker worker(telnet_url, 115200, false, timings);
  worker.start();
  EXPECT_TRUE(log.wait_for(DbgLevel::WARN, telnet_url + ": the server has not negotiated Telnet (RFC 2217); if it "
                                                      "serves raw bytes, use tcp://HOST:PORT"));
}

}  // namespace
