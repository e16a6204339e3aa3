// The engine through Debian's ser2net serving a virtual chip's pseudo-terminal, in raw TCP and
// in RFC 2217 mode: the exchanges, 0xFF bytes both ways, a server that dies and comes back, and
// the serial settings arriving at the far port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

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

TEST_P(Ser2netLink, Rfc2217SetsBaudAndFlowControlOnTheFarPort) {
  ASSERT_EQ(shell->do_hci_version(), std::make_pair(11, 0x0106));
  const std::string device = chip->port_path();
  // Raw mode cannot reach the far port's settings: it keeps what ser2net's configuration says.
  const FarPort wanted = GetParam() == Mode::RFC2217 ? FarPort{B460800, true} : FarPort{B115200, false};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  FarPort seen = far_port(device);
  while ((seen.speed != wanted.speed || seen.rts_cts != wanted.rts_cts) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = far_port(device);
  }
  EXPECT_EQ(seen.speed, wanted.speed);
  EXPECT_EQ(seen.rts_cts, wanted.rts_cts);
}

}  // namespace
