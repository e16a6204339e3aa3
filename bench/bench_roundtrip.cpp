// Round-trip cost of a register read: a bare pseudo-terminal exchange against the same exchange
// through the whole stack (engine, command object, transport, virtual chip), with one caller and
// with four at once, and the read rate on a link paced like a real UART next to the rate of bare
// exchanges with the same paced chip. Prints the figures and their ratios; run it with no
// arguments. Diagnostic lines go to /dev/null while it measures, so the terminal's speed is not
// part of the figures.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <stdexcept>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app_cmds/app_shell.h"
#include "co_hci/hci_pkt.h"
#include "chipsim/virtual_chip.h"

#include "bench_support.h"

namespace {

using bench::median;
using bench::micros;
using Clock = std::chrono::steady_clock;

constexpr size_t COMMAND_BYTES = 10;  // debug memory read: header and 4-byte address, length 1
constexpr size_t ANSWER_BYTES = 12;   // Command Complete with status, length and 4-byte value
constexpr int EXCHANGES = 5000;
constexpr int ROUNDS = 10;
constexpr int CONCURRENT_CALLERS = 4;
constexpr int WARM_UP = 200;
constexpr int PACED_BAUD = 460800;
constexpr double BITS_PER_BYTE = 10;
constexpr auto PACED_BLOCK = std::chrono::milliseconds(250);
constexpr int PACED_BLOCKS = 12;  // of each kind, 3 s in all as before
// Concurrent callers lose answers to each other's flush before write; a time-out shorter than
// the engine's keeps a lost answer from stalling the run.
constexpr double EXCHANGE_TIMEOUT_S = 0.5;
constexpr int64_t BENCH_ADDR = 0x20000100;
constexpr uint32_t BENCH_VALUE = 0x5A5AA5A5;

void transfer(int fd, uint8_t* data, size_t size, bool reading) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = reading ? ::read(fd, data + done, size - done) : ::write(fd, data + done, size - done);
    if (n <= 0) throw std::runtime_error("pseudo-terminal transfer failed");
    done += size_t(n);
  }
}

// The floor: the bytes of one register read and its answer through a pseudo-terminal, with a
// thread answering on the far side.
class BareLink {
 public:
  BareLink() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    answerer_ = std::thread([this] { answer_until_closed(); });
  }
  ~BareLink() {
    ::close(slave_);  // the answerer's next read fails and it ends
    answerer_.join();
    ::close(master_);
  }

  // Callers on several threads may take each other's answer bytes; all answers are alike and
  // every caller takes as many bytes as it caused, so each exchange still waits for one answer.
  bool exchange() {
    uint8_t command[COMMAND_BYTES] = {0x01, 0x01, 0xFC, 0x06};
    uint8_t answer[ANSWER_BYTES];
    transfer(slave_, command, sizeof command, false);
    transfer(slave_, answer, sizeof answer, true);
    return true;
  }

  // The stack hands every caller the answer to its own read, so callers reading with one opcode
  // take turns on the link in arrival order; the like-for-like floor for several callers takes
  // turns the same way (a ticket line, so no caller barges in again ahead of the others).
  bool exchange_in_turn() {
    std::unique_lock lock(turn_mutex_);
    const uint64_t ticket = next_ticket_++;
    turn_came_.wait(lock, [&] { return serving_ == ticket; });
    lock.unlock();
    exchange();
    lock.lock();
    ++serving_;
    turn_came_.notify_all();
    return true;
  }

 private:
  void answer_until_closed() {
    uint8_t command[COMMAND_BYTES];
    uint8_t answer[ANSWER_BYTES] = {0x04, 0x0E, 0x09, 0x01, 0x01, 0xFC, 0x00, 0x04};
    try {
      while (true) {
        transfer(master_, command, sizeof command, true);
        transfer(master_, answer, sizeof answer, false);
      }
    } catch (const std::runtime_error&) {
    }
  }

  int master_ = -1, slave_ = -1;
  std::thread answerer_;
  std::mutex turn_mutex_;
  std::condition_variable turn_came_;
  uint64_t next_ticket_ = 0, serving_ = 0;
};

struct Figures {
  std::vector<double> samples_us;
  std::vector<double> block_medians_us;  // one per block added: shows how the machine's state moved
  int failures = 0;
  double median_us() const { return median(samples_us); }
  void add(const Figures& more) {
    samples_us.insert(samples_us.end(), more.samples_us.begin(), more.samples_us.end());
    block_medians_us.push_back(more.median_us());
    failures += more.failures;
  }
  std::string block_range() const {
    const auto [low, high] = std::minmax_element(block_medians_us.begin(), block_medians_us.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.1f-%.1f us", *low, *high);
    return text;
  }
};

// Runs `exchange` (true when it succeeded) `count` times on each of `callers` threads at once;
// the median is over every exchange of all of them.
template <class Exchange>
Figures timed_exchanges(int callers, int count, Exchange exchange) {
  std::vector<std::future<Figures>> runs;
  for (int c = 0; c < callers; ++c)
    runs.push_back(std::async(std::launch::async, [count, &exchange] {
      Figures figures;
      for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const bool ok = exchange();
        figures.samples_us.push_back(micros(Clock::now() - start));
        figures.failures += !ok;
      }
      return figures;
    }));
  Figures all;
  for (auto& run : runs) all.add(run.get());
  return all;
}

Figures bare_exchanges(BareLink& bare, int callers, int count) {
  return timed_exchanges(callers, count, [&bare] { return bare.exchange(); });
}

Figures bare_exchanges_in_turn(BareLink& bare, int callers, int count) {
  return timed_exchanges(callers, count, [&bare] { return bare.exchange_in_turn(); });
}

std::unique_ptr<app_cmds::AppShell> shell_on(const chipsim::VirtualChip& chip) {
  TransportTimings transport;
  transport.open_settle_s = 0;
  app_cmds::EngineTimings engine;
  engine.hci_timeout_s = EXCHANGE_TIMEOUT_S;
  auto shell = std::make_unique<app_cmds::AppShell>(chip.port_path(), PACED_BAUD, false, transport, engine);
  if (!shell->memory_write(BENCH_ADDR, BENCH_VALUE)) throw std::runtime_error("the virtual chip does not answer");
  return shell;
}

Figures stack_reads(app_cmds::AppShell& shell, int callers, int count) {
  return timed_exchanges(callers, count, [&shell] { return shell.memory_read(BENCH_ADDR) == BENCH_VALUE; });
}

// Exchanges per second that `exchange` manages in one block of PACED_BLOCK.
template <class Exchange>
double rate_of(Exchange exchange) {
  int count = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < PACED_BLOCK) {
    exchange();
    ++count;
  }
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

// The same register read written and read raw on the chip's port, with nothing between: what
// the pseudo-terminal and the chip's own wake-ups allow on this machine.
class RawPort {
 public:
  explicit RawPort(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    termios raw{};
    ::tcgetattr(fd_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd_, TCSANOW, &raw);
  }
  ~RawPort() { ::close(fd_); }
  void exchange() {
    uint8_t answer[ANSWER_BYTES];
    transfer(fd_, command_.data(), command_.size(), false);
    transfer(fd_, answer, sizeof answer, true);
  }

 private:
  int fd_;
  Bytes command_ = HciReadDbgMemory(BENCH_ADDR).pack_cmd();  // packed once: the floor packs nothing
};

Figures raw_exchanges(RawPort& raw, int count) {
  return timed_exchanges(1, count, [&raw] {
    raw.exchange();
    return true;
  });
}

struct PacedFigures {
  double wire_per_second = PACED_BAUD / (BITS_PER_BYTE * double(COMMAND_BYTES + ANSWER_BYTES));
  double stack_per_second = 0;
  double raw_per_second = 0;
  double stack_to_raw = 0;
};

// Register reads per second on a link paced at PACED_BAUD, through the stack and raw, in
// alternating blocks on two paced chips, so a change in the machine's load touches both alike.
// The rates are medians over the blocks; the ratio is the median of each pair of blocks.
PacedFigures paced_rates() {
  chipsim::ChipConfig config;
  config.pace_baud = PACED_BAUD;
  chipsim::VirtualChip stack_chip(config), raw_chip(config);
  stack_chip.start();
  raw_chip.start();
  auto shell = shell_on(stack_chip);
  RawPort raw(raw_chip.port_path());
  for (int i = 0; i < WARM_UP; ++i) {
    shell->memory_read(BENCH_ADDR);
    raw.exchange();
  }
  std::vector<double> stack_rates, raw_rates, ratios;
  for (int block = 0; block < PACED_BLOCKS; ++block) {
    stack_rates.push_back(rate_of([&] { shell->memory_read(BENCH_ADDR); }));
    raw_rates.push_back(rate_of([&] { raw.exchange(); }));
    ratios.push_back(stack_rates.back() / raw_rates.back());
  }
  PacedFigures figures;
  figures.stack_per_second = median(stack_rates);
  figures.raw_per_second = median(raw_rates);
  figures.stack_to_raw = median(ratios);
  return figures;
}

// Wall-clock figures depend on what else the machine runs; the load puts them in context.
std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one.empty() ? "unknown" : one + " " + five + " " + fifteen;
}

// Keeps the diagnostic lines of the exchanges off the terminal while measuring.
class QuietErrorStream {
 public:
  QuietErrorStream() : saved_(::dup(STDERR_FILENO)) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  ~QuietErrorStream() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

}  // namespace

int main() {
  const std::string load = load_average();
  Figures bare_one, bare_four, bare_four_shared, one, four, raw_one;
  PacedFigures paced;
  {
    QuietErrorStream quiet;
    BareLink bare;
    chipsim::VirtualChip chip, raw_chip;
    chip.start();
    raw_chip.start();
    auto shell = shell_on(chip);
    RawPort raw(raw_chip.port_path());
    stack_reads(*shell, 1, WARM_UP);
    bare_exchanges(bare, 1, WARM_UP);
    // Alternating blocks, so a change in the machine's load touches both figures alike.
    for (int round = 0; round < ROUNDS; ++round) {
      bare_one.add(bare_exchanges(bare, 1, EXCHANGES / ROUNDS));
      one.add(stack_reads(*shell, 1, EXCHANGES / ROUNDS));
      raw_one.add(raw_exchanges(raw, EXCHANGES / ROUNDS));
      bare_four.add(bare_exchanges_in_turn(bare, CONCURRENT_CALLERS, EXCHANGES / ROUNDS / CONCURRENT_CALLERS));
      bare_four_shared.add(bare_exchanges(bare, CONCURRENT_CALLERS, EXCHANGES / ROUNDS / CONCURRENT_CALLERS));
      four.add(stack_reads(*shell, CONCURRENT_CALLERS, EXCHANGES / ROUNDS / CONCURRENT_CALLERS));
    }
    shell.reset();
    paced = paced_rates();
  }
  auto row = [](const char* what, const Figures& stack, const Figures& bare) {
    std::printf("  %-10s bare %7.1f us   whole stack %7.1f us   %.2fx   (%d failed)\n", what, bare.median_us(),
                stack.median_us(), stack.median_us() / bare.median_us(), stack.failures);
  };
  std::printf("load average at start: %s\n", load.c_str());
  std::printf("register read round trip (10 bytes out, 12 back), median of %d exchanges each:\n", EXCHANGES);
  row("1 caller", one, bare_one);
  std::printf("  (1 caller, medians of the %d blocks of %d: bare %s, whole stack %s)\n", ROUNDS, EXCHANGES / ROUNDS,
              bare_one.block_range().c_str(), one.block_range().c_str());
  row("4 callers", four, bare_four);
  std::printf("  (4 bare callers without turns, answers taken by whoever reads first: %.1f us)\n",
              bare_four_shared.median_us());
  std::printf("  (1 caller written and read raw on a virtual chip's port, the chip's own work included: %.1f us;"
              " whole stack / raw %.2fx)\n",
              raw_one.median_us(), one.median_us() / raw_one.median_us());
  std::printf("paced link at %d baud, register reads per second (the wire allows %.0f, 22 bytes x 10 bits):\n",
              PACED_BAUD, paced.wire_per_second);
  std::printf("  whole stack %.0f (%.1f%% of the wire)   raw on the chip's port %.0f (%.1f%%)   stack/raw %.1f%%\n",
              paced.stack_per_second, 100 * paced.stack_per_second / paced.wire_per_second, paced.raw_per_second,
              100 * paced.raw_per_second / paced.wire_per_second, 100 * paced.stack_to_raw);
  return 0;
}
