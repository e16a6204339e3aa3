// The executable with a network port: a one-shot command through ser2net, and addresses that
// cannot be opened.
#include <gtest/gtest.h>

#include "chipsim/virtual_chip.h"
#include "support/run_sondel.h"
#include "support/ser2net_server.h"

namespace {

// Runs one command end to end: the executable talks RFC 2217 to ser2net, which forwards to the
// virtual chip's port.
TEST(NetworkEntry, OneShotCommandThroughSer2netInRfc2217Mode) {
  chipsim::VirtualChip chip;
  chip.start();
  Ser2netServer server(chip.port_path(), Ser2netServer::Mode::RFC2217);
  ASSERT_EQ(server.start(), "");
  // The process id in the name keeps test processes that run side by side from sharing one
  // capture.
  const std::string capture = testing::TempDir() + "network_capture_" + std::to_string(::getpid()) + ".btsnoop";
  RunResult r = run_sondel({"--port", server.url(), "--btsnoop", capture, "--strict", "--ex", "hci_version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "port: " + server.url() + ", baud: 460800")) << r.err;
  // The bytes 01 01 10 00 are the command indicator, opcode 0x1001 in little-endian order, and a
  // parameter length of zero.
  EXPECT_TRUE(has(r.err, "[TX] 01011000")) << r.err;
  EXPECT_TRUE(has(r.out + r.err, "HCI version: 11, LMP subversion: 0x0106")) << r.out << r.err;
  // A 16-byte btsnoop header plus two 24-byte record headers, for the command and its event, gives
  // 64 bytes. This is a lower bound because packet data is not counted.
  EXPECT_GE(slurp(capture).size(), 16u + 2 * 24u);  // header and two packet records
}

TEST(NetworkEntry, AddressThatCannotBeOpenedExitsWithOne) {
  // A port that was free when probed and was left closed, so connecting to it is refused.
  const std::string refused = "tcp://127.0.0.1:" + std::to_string(Ser2netServer::free_port());
  const std::vector<std::pair<std::string, std::string>> cases{
      {refused, "Cannot open " + refused + ": Connection refused"},
      {"tcp://127.0.0.1:70000", "Cannot open tcp://127.0.0.1:70000: port 70000 is out of range 1-65535"},
      {"ftp://lab:21", "Cannot open ftp://lab:21: unknown scheme 'ftp' (use tcp://HOST:PORT or rfc2217://HOST:PORT)"},
      {"rfc2217://bad_host:2000", "Cannot open rfc2217://bad_host:2000: invalid host name 'bad_host'"},
  };
  // Each case must exit with status 1 and print its own message on standard error.
  for (const auto& [port, message] : cases) {
    RunResult r = run_sondel({"--port", port, "--ex", "hci_version"});
    EXPECT_EQ(r.status, 1) << port;
    EXPECT_TRUE(has(r.err, message)) << r.err;
  }
}

}  // namespace
