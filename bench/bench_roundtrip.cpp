// Round-trip cost of a register read: a bare pseudo-terminal exchange against the same exchange
// through the whole stack (engine, command object, transport, virtual chip), and the read rate
// on a link paced like a real UART. Prints the figures and their ratios; run it with no
// arguments. Diagnostic lines go to /dev/null while it measures, so the terminal's speed is not
// part of the figures.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app_cmds/app_shell.h"
#include "chipsim/virtual_chip.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t COMMAND_BYTES = 10;  // debug memory read: header and 4-byte address, length 1
constexpr size_t ANSWER_BYTES = 12;   // Command Complete with status, length and 4-byte value
constexpr int EXCHANGES = 5000;
constexpr int ROUNDS = 10;
constexpr int CONCURRENT_CALLERS = 4;
constexpr int WARM_UP = 200;
constexpr int PACED_BAUD = 460800;
constexpr double BITS_PER_BYTE = 10;
constexpr auto PACED_RUN = std::chrono::seconds(3);
// Concurrent callers lose answers to each other's flush before write; a time-out shorter than
// the engine's keeps a lost answer from stalling the run.
constexpr double EXCHANGE_TIMEOUT_S = 0.5;
constexpr int64_t BENCH_ADDR = 0x20000100;
constexpr uint32_t BENCH_VALUE = 0x5A5AA5A5;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::nth_element(samples.begin(), samples.begin() + long(samples.size() / 2), samples.end());
  return samples[samples.size() / 2];
}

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

  double exchange_us() {
    uint8_t command[COMMAND_BYTES] = {0x01, 0x01, 0xFC, 0x06};
    uint8_t answer[ANSWER_BYTES];
    const auto start = Clock::now();
    transfer(slave_, command, sizeof command, false);
    transfer(slave_, answer, sizeof answer, true);
    return micros(Clock::now() - start);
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
};

struct StackFigures {
  std::vector<double> samples_us;
  int failures = 0;
  double median_us() const { return median(samples_us); }
};

std::unique_ptr<app_cmds::AppShell> shell_on(const chipsim::VirtualChip& chip) {
  TransportTimings transport;
  transport.open_settle_s = 0;
  app_cmds::EngineTimings engine;
  engine.hci_timeout_s = EXCHANGE_TIMEOUT_S;
  auto shell = std::make_unique<app_cmds::AppShell>(chip.port_path(), PACED_BAUD, false, transport, engine);
  if (!shell->memory_write(BENCH_ADDR, BENCH_VALUE)) throw std::runtime_error("the virtual chip does not answer");
  return shell;
}

// Reads `count` times on each of `callers` threads; the median is over every read of all of them.
StackFigures stack_reads(app_cmds::AppShell& shell, int callers, int count) {
  std::vector<std::future<std::pair<std::vector<double>, int>>> runs;
  for (int c = 0; c < callers; ++c)
    runs.push_back(std::async(std::launch::async, [&shell, count] {
      std::vector<double> samples;
      int failures = 0;
      for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const bool ok = shell.memory_read(BENCH_ADDR) == BENCH_VALUE;
        samples.push_back(micros(Clock::now() - start));
        failures += !ok;
      }
      return std::make_pair(samples, failures);
    }));
  StackFigures figures;
  for (auto& run : runs) {
    auto [samples, failures] = run.get();
    figures.samples_us.insert(figures.samples_us.end(), samples.begin(), samples.end());
    figures.failures += failures;
  }
  return figures;
}

// Register reads per second on a link paced at PACED_BAUD, against what the wire allows.
double paced_percent_of_wire(double& reads_per_second, double& wire_per_second) {
  chipsim::ChipConfig config;
  config.pace_baud = PACED_BAUD;
  chipsim::VirtualChip chip(config);
  chip.start();
  auto shell = shell_on(chip);
  stack_reads(*shell, 1, WARM_UP);
  int reads = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < PACED_RUN) {
    shell->memory_read(BENCH_ADDR);
    ++reads;
  }
  reads_per_second = reads / std::chrono::duration<double>(Clock::now() - start).count();
  wire_per_second = PACED_BAUD / (BITS_PER_BYTE * double(COMMAND_BYTES + ANSWER_BYTES));
  return 100.0 * reads_per_second / wire_per_second;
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
  std::vector<double> bare_us;
  StackFigures one, four;
  double reads_per_second = 0, wire_per_second = 0, percent = 0;
  {
    QuietErrorStream quiet;
    BareLink bare;
    chipsim::VirtualChip chip;
    chip.start();
    auto shell = shell_on(chip);
    stack_reads(*shell, 1, WARM_UP);
    for (int i = 0; i < WARM_UP; ++i) bare.exchange_us();
    // Alternating blocks, so a change in the machine's load touches both figures alike.
    for (int round = 0; round < ROUNDS; ++round) {
      for (int i = 0; i < EXCHANGES / ROUNDS; ++i) bare_us.push_back(bare.exchange_us());
      StackFigures block = stack_reads(*shell, 1, EXCHANGES / ROUNDS);
      one.samples_us.insert(one.samples_us.end(), block.samples_us.begin(), block.samples_us.end());
      one.failures += block.failures;
    }
    four = stack_reads(*shell, CONCURRENT_CALLERS, EXCHANGES / CONCURRENT_CALLERS);
    shell.reset();
    percent = paced_percent_of_wire(reads_per_second, wire_per_second);
  }
  const double bare = median(bare_us);
  std::printf("load average at start: %s\n", load.c_str());
  std::printf("register read round trip, median of %d exchanges\n", EXCHANGES);
  std::printf("  bare pseudo-terminal (10 bytes out, 12 back):  %8.1f us\n", bare);
  std::printf("  whole stack to the virtual chip, 1 caller:     %8.1f us  (%.2fx the bare exchange, %d failed)\n",
              one.median_us(), one.median_us() / bare, one.failures);
  std::printf("  whole stack to the virtual chip, %d callers:    %8.1f us  (%.2fx the bare exchange, %d failed)\n",
              CONCURRENT_CALLERS, four.median_us(), four.median_us() / bare, four.failures);
  std::printf("paced link at %d baud: %.0f reads/s of %.0f the wire allows (22 bytes x 10 bits): %.1f%%\n",
              PACED_BAUD, reads_per_second, wire_per_second, percent);
  return 0;
}
