// Round trip of a register read through Debian's ser2net in RFC 2217 mode: the whole stack
// (engine, transport, Telnet layer) against a bare TCP client that writes the same 10 bytes and
// reads the same 12 through the same ser2net to the same virtual chip, in one run. Each round
// connects one of the two (the server serves one client at a time) and alternates, so a change
// in the machine's load touches both alike. Loopback only. The last line gives the ratio and
// ends with "met" or "missed" against the 1.5x target.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_cmds/app_shell.h"
#include "bench_support.h"
#include "chipsim/virtual_chip.h"
#include "co_hci/hci_pkt.h"
#include "support/ser2net_server.h"

namespace {

using bench::micros;
using Clock = std::chrono::steady_clock;

constexpr size_t ANSWER_BYTES = 12;  // Command Complete with status, length and 4-byte value
constexpr int ROUNDS = 6;
constexpr int EXCHANGES_PER_ROUND = 500;
constexpr int WARM_UP = 50;
constexpr double TARGET_RATIO = 1.5;
constexpr int BAUD = 460800;
constexpr int64_t BENCH_ADDR = 0x20000100;
constexpr uint32_t BENCH_VALUE = 0x5A5AA5A5;
// The server greets a new client with its option requests; the bare client lets them pass.
constexpr int GREETING_QUIET_MS = 100;

// A TCP client with nothing of ours in it: writes the packed command, reads the answer's bytes.
class BareClient {
 public:
  explicit BareClient(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot connect to ser2net");
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    uint8_t sink[256];
    pollfd in{fd_, POLLIN, 0};
    while (::poll(&in, 1, GREETING_QUIET_MS) > 0 && ::recv(fd_, sink, sizeof sink, 0) > 0) {
    }
  }
  ~BareClient() { ::close(fd_); }

  void exchange() {
    if (::send(fd_, command_.data(), command_.size(), MSG_NOSIGNAL) != ssize_t(command_.size()))
      throw std::runtime_error("send failed");
    uint8_t answer[ANSWER_BYTES];
    bench::read_exactly(fd_, answer, sizeof answer);
  }

 private:
  int fd_;
  Bytes command_ = HciReadDbgMemory(BENCH_ADDR).pack_cmd();
};

template <class Exchange>
void time_exchanges(std::vector<double>& samples, Exchange exchange) {
  for (int i = 0; i < WARM_UP; ++i) exchange();
  for (int i = 0; i < EXCHANGES_PER_ROUND; ++i) {
    const auto start = Clock::now();
    exchange();
    samples.push_back(micros(Clock::now() - start));
  }
}

std::unique_ptr<app_cmds::AppShell> stack_client(const std::string& url) {
  TransportTimings transport;
  transport.open_settle_s = 0;
  return std::make_unique<app_cmds::AppShell>(url, BAUD, false, transport);
}

}  // namespace

int main() {
  if (std::string why = Ser2netServer::missing(); !why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  std::vector<double> stack, bare;
  int failures = 0;
  {
    bench::QuietErrorStream quiet;
    chipsim::VirtualChip chip;
    chip.start();
    Ser2netServer server(chip.port_path(), Ser2netServer::Mode::RFC2217);
    if (std::string error = server.start(); !error.empty()) throw std::runtime_error(error);
    {
      auto shell = stack_client(server.url());
      if (!shell->memory_write(BENCH_ADDR, BENCH_VALUE)) throw std::runtime_error("the virtual chip does not answer");
    }
    for (int round = 0; round < ROUNDS; ++round) {
      {
        auto shell = stack_client(server.url());
        time_exchanges(stack, [&] { failures += shell->memory_read(BENCH_ADDR) != BENCH_VALUE; });
      }
      BareClient client(server.port());
      time_exchanges(bare, [&] { client.exchange(); });
    }
  }
  const double stack_us = bench::median(stack), bare_us = bench::median(bare);
  const double ratio = stack_us / bare_us;
  std::printf("register read round trip through ser2net on loopback (10 bytes out, 12 back), median of %zu each:\n",
              stack.size());
  std::printf("  bare TCP client %.1f us   whole stack over rfc2217:// %.1f us   (%d failed)\n", bare_us, stack_us,
              failures);
  std::printf("rfc2217 stack / bare TCP client: %.2fx (target at most %.1fx): %s\n", ratio, TARGET_RATIO,
              ratio <= TARGET_RATIO ? "met" : "missed");
  return 0;
}
