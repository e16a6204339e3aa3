// The network link against servers that misbehave: Telnet garbage, a refused COM port option,
// a connection closed in the middle of an answer, addresses that refuse or are malformed.
#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "co_hci/hci_errors.h"
#include "co_hci/hci_pkt.h"
#include "co_hci/co_opcodes.h"
#include "io_inf/hci_uart_worker.h"
#include "io_inf/io_thread_hold.h"
#include "io_inf/log_capture.h"
#include "support/loopback_socket.h"
#include "support/pty_peer.h"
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
    const LoopbackSocket listening = bind_loopback(1);
    listener_ = listening.fd;
    port_ = listening.port;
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

// A loopback server the test drives: it takes connections one after the other, records what
// each one brings and sends what the test injects on the newest one.
class TcpPeer {
 public:
  TcpPeer() {
    const LoopbackSocket listening = bind_loopback(4);
    listener_ = listening.fd;
    port_ = listening.port;
    if (::pipe(stop_) != 0) throw std::runtime_error("pipe");
    server_ = std::thread([this] { serve(); });
  }
  ~TcpPeer() {
    ::write(stop_[1], "x", 1);
    server_.join();
    for (int fd : {listener_, stop_[0], stop_[1], connection_}) if (fd >= 0) ::close(fd);
  }
  std::string url(const char* scheme) const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_); }
  uint16_t port() const { return port_; }

  void inject(const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Waits until the newest connection has brought `bytes` (anywhere in what it sent).
  bool wait_for(const Bytes& bytes, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return std::search(received_.begin(), received_.end(), bytes.begin(), bytes.end()) != received_.end();
    });
  }
  Bytes received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  bool wait_connected(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return connection_ >= 0; });
  }

 private:
  void serve() {
    while (true) {
      pollfd fds[3] = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}, {-1, POLLIN, 0}};
      {
        std::lock_guard lock(mutex_);
        fds[2].fd = connection_;
      }
      ::poll(fds, 3, -1);
      if (fds[0].revents) return;
      if (fds[1].revents) {
        const int accepted = ::accept(listener_, nullptr, nullptr);
        std::lock_guard lock(mutex_);
        if (connection_ >= 0) ::close(connection_);
        connection_ = accepted;
        received_.clear();
        ++connections_;
      } else if (fds[2].revents) {
        uint8_t chunk[256];
        const ssize_t got = ::recv(fds[2].fd, chunk, sizeof chunk, 0);
        std::lock_guard lock(mutex_);
        if (got <= 0) {
          ::close(connection_);
          connection_ = -1;
        } else {
          received_.insert(received_.end(), chunk, chunk + got);
        }
      }
      changed_.notify_all();
    }
  }

  int listener_ = -1;
  int stop_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int connection_ = -1;
  int connections_ = 0;
  Bytes received_;
};

const Bytes RESET_COMMAND{0x01, 0x03, 0x0C, 0x00};

// A started worker on a tcp:// link to a TcpPeer.
struct RawLink {
  RawLink() {
    worker.start();
    connected = peer.wait_connected();
  }
  TcpPeer peer;
  HciUartWorker worker{peer.url("tcp"), 115200, false, short_timings()};
  bool connected = false;
};

TEST(NetworkLink, TrustALateAnswerStillInTheSocketIsDiscardedByTheWriteAfterIt) {
  RawLink link;
  ASSERT_TRUE(link.connected);
  TcpPeer& peer = link.peer;
  HciUartWorker& worker = link.worker;
  HciReset reset;
  std::future<void> done;
  {
    IoThreadHold hold;  // the late answer with an error status stays in the socket, unread
    peer.inject(complete_event(OPCodes::HCI_RESET, 0x0C));
    std::this_thread::sleep_for(50ms);
    done = std::async(std::launch::async, [&] { worker.execute_hci_task(&reset, 2.0, 0, 0); });
    ASSERT_TRUE(peer.wait_for(RESET_COMMAND));
    peer.inject(complete_event(OPCodes::HCI_RESET));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NO_THROW(done.get());
  EXPECT_EQ(reset.status, 0);
}

// The server's own buffers may hold a late answer or an old command as well: the flush before the
// first write on a connection (and before any write that finds old bytes) asks it to purge them,
// once COM port control is on.
TEST(NetworkLink, TrustTheFlushBeforeAWriteAsksAnRfc2217ServerToPurgeItsBuffers) {
  TcpPeer peer;
  HciUartWorker worker(peer.url("rfc2217"), 115200, false, short_timings());
  worker.start();
  ASSERT_TRUE(peer.wait_connected());
  peer.inject({0xFF, 0xFD, 0x2C});  // DO COM-PORT
  ASSERT_TRUE(peer.wait_for({0xFF, 0xFA, 0x2C, 0x05, 0x01, 0xFF, 0xF0}));  // the settings came
  HciReset reset;
  auto done = std::async(std::launch::async, [&] { worker.execute_hci_task(&reset, 5.0, 0, 0); });
  EXPECT_TRUE(peer.wait_for({0xFF, 0xFA, 0x2C, 0x0C, 0x03, 0xFF, 0xF0, 0x01, 0x03, 0x0C, 0x00}));
  worker.close_conn();
  EXPECT_THROW(done.get(), HciTimeoutError);
}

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

// The options the kernel holds for this process's connection to `port` on loopback.
struct DeadLinkWatch {
  int keepalive = 0, idle_s = 0, interval_s = 0, probes = 0, unacknowledged_ms = 0;
};

std::optional<DeadLinkWatch> watch_of_connection_to(uint16_t port) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return std::nullopt;
  std::optional<DeadLinkWatch> found;
  while (const dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET ||
        ntohs(peer.sin_port) != port)
      continue;
    DeadLinkWatch watch;
    const auto get = [fd](int level, int name, int& value) {
      socklen_t length = sizeof value;
      ::getsockopt(fd, level, name, &value, &length);
    };
    get(SOL_SOCKET, SO_KEEPALIVE, watch.keepalive);
    get(IPPROTO_TCP, TCP_KEEPIDLE, watch.idle_s);
    get(IPPROTO_TCP, TCP_KEEPINTVL, watch.interval_s);
    get(IPPROTO_TCP, TCP_KEEPCNT, watch.probes);
    get(IPPROTO_TCP, TCP_USER_TIMEOUT, watch.unacknowledged_ms);
    found = watch;
  }
  ::closedir(fds);
  return found;
}

// A link that dies without a word (a cable pulled on the way to the server) is noticed within
// seconds, idle or not; and a loopback or LAN that is only slow for a moment is not taken for dead.
TEST(NetworkLinkTrust, ASilentlyDeadConnectionIsNoticedWithinSecondsAndASlowOneIsNot) {
  RawLink link;
  ASSERT_TRUE(link.connected);
  const std::optional<DeadLinkWatch> watch = watch_of_connection_to(link.peer.port());
  ASSERT_TRUE(watch);
  EXPECT_NE(watch->keepalive, 0);
  EXPECT_LE(watch->idle_s + watch->interval_s * watch->probes, 10);
  EXPECT_GE(watch->unacknowledged_ms, 1000);
  EXPECT_LE(watch->unacknowledged_ms, 10000);
}

// Whenever a server on a tcp:// link starts Telnet (here after an exchange, as a server that
// negotiates late does), with any verb, the link fails with the reason instead of reading the
// negotiation as the chip's answers.
TEST(NetworkLinkTrust, TelnetOnARawLinkFailsItWhateverTheVerbAndWhenever) {
  const std::vector<Bytes> negotiations{
      {0xFF, 0xFB, 0x2C}, {0xFF, 0xFC, 0x2C}, {0xFF, 0xFD, 0x2C}, {0xFF, 0xFE, 0x2C},
      {0xFF, 0xFA, 0x2C, 0x65, 0xFF, 0xF0}};
  for (const Bytes& negotiation : negotiations) {
    SCOPED_TRACE("verb " + std::to_string(negotiation[1]));
    LogCapture log;
    RawLink link;
    ASSERT_TRUE(link.connected);
    TcpPeer& peer = link.peer;
    HciUartWorker& worker = link.worker;
    HciReset reset;
    auto done = std::async(std::launch::async, [&] { worker.execute_hci_task(&reset, 2.0, 0, 0); });
    ASSERT_TRUE(peer.wait_for(RESET_COMMAND));
    peer.inject(complete_event(OPCodes::HCI_RESET));
    ASSERT_NO_THROW(done.get());
    peer.inject(negotiation);
    EXPECT_TRUE(log.wait_for(DbgLevel::ERROR, peer.url("tcp") + ": this port speaks Telnet (RFC 2217): use "
                                                                 "rfc2217://HOST:PORT", 2s));
    EXPECT_FALSE(log.has_prefix(DbgLevel::INFO, "[RX] ff"));
  }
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
