// The network link against servers that misbehave: Telnet garbage, a refused COM port option,
// a connection closed in the middle of an answer, addresses that refuse or are malformed.
#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "co_hci/hci_errors.h"
#include "co_hci/hci_pkt.h"
#include "io_inf/hci_uart_worker.h"
#include "io_inf/log_capture.h"
#include "support/ser2net_server.h"

namespace {

using namespace std::chrono_literals;

TransportTimings short_timings() {
  TransportTimings timings;
  timings.read_timeout_s = 0.2;
  timings.reopen_read_timeout_s = 0.2;
  timings.reconnect_interval_s = 0.05;
  timings.open_settle_s = 0;
  return timings;
}

constexpr double ANSWER_TIMEOUT_S = 0.3;

// A loopback server that serves one connection from a script: what it sends first, then, once
// a command has come, what it sends before it closes.
class ScriptedServer {
 public:
  ScriptedServer(Bytes opening, Bytes before_close) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 1);
    served_ = std::async(std::launch::async, [this, opening, before_close] {
      const int peer = ::accept(listener_, nullptr, nullptr);
      ::close(listener_);  // one connection only: reconnecting then finds nobody
      ::send(peer, opening.data(), opening.size(), MSG_NOSIGNAL);
      // The client's negotiation, then its command: the half answer goes out only once the command
      // came, so the close never races the client's start.
      const Bytes command{0x01, 0x03, 0x0C, 0x00};
      Bytes received;
      uint8_t chunk[256];
      while (std::search(received.begin(), received.end(), command.begin(), command.end()) == received.end()) {
        const ssize_t got = ::recv(peer, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        received.insert(received.end(), chunk, chunk + got);
      }
      ::send(peer, before_close.data(), before_close.size(), MSG_NOSIGNAL);
      ::close(peer);
    });
  }
  ~ScriptedServer() { served_.wait(); }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::future<void> served_;
};

TEST(NetworkLink, SurvivesGarbageARefusedOptionAndACloseInTheMiddleOfAnAnswer) {
  // DONT COM-PORT, an unknown option, a subnegotiation that never ends, stray data bytes.
  const Bytes opening{0xFF, 0xFE, 0x2C, 0xFF, 0xFD, 0x18, 0xFF, 0xFA, 0x63, 0x01, 0xFF, 0x41, 0x99};
  const Bytes half_answer{0x04, 0x0E, 0x04, 0x01};
  ScriptedServer server(opening, half_answer);
  const std::string url = "rfc2217://127.0.0.1:" + std::to_string(server.port());
  LogCapture log;
  HciUartWorker worker(url, 115200, true, short_timings());
  worker.start();
  HciReset reset;
  EXPECT_THROW(worker.execute_hci_task(&reset, ANSWER_TIMEOUT_S, 0, 0), HciTimeoutError);
  EXPECT_TRUE(log.wait_for(DbgLevel::WARN, url + ": the server refused COM port control (RFC 2217)"));
  EXPECT_TRUE(log.wait_for(DbgLevel::ERROR, "Serial read failed: "));
  // The reconnection goes on, and keeps going while nobody answers.
  EXPECT_TRUE(log.wait_for(DbgLevel::INFO, "Attempting to connect to " + url + " at 115200 baud..."));
  EXPECT_TRUE(log.wait_for(DbgLevel::WARN, "Serial connection failed: Connection refused"));
  worker.close_conn();
  EXPECT_FALSE(worker.com_is_open());
}

TEST(NetworkLink, RefusedAndMalformedAddressesFailTheOpeningWithTheReason) {
  const std::string refused = "tcp://127.0.0.1:" + std::to_string(Ser2netServer::free_port());
  const std::vector<std::pair<std::string, std::string>> cases{
      {refused, "Connection refused"},
      {"rfc2217://127.0.0.1:0", "port 0 is out of range 1-65535"},
      {"telnet://127.0.0.1:23", "unknown scheme 'telnet' (use tcp://HOST:PORT or rfc2217://HOST:PORT)"},
  };
  for (const auto& [port, reason] : cases) {
    try {
      HciUartWorker worker(port, 115200, true, short_timings());
      ADD_FAILURE() << port << " opened";
    } catch (const SerialError& e) {
      EXPECT_EQ(std::string(e.what()), reason) << port;
    }
  }
}

}  // namespace
