#include "chipsim/virtual_chip.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "chipsim/chip_model.h"
#include "chipsim/command_framer.h"
#include "chipsim/fault_queue.h"
#include "chipsim/pty_host.h"
#include "co_hci/hex_text.h"
#include "utility/dbg_print.h"

namespace chipsim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double BITS_PER_BYTE = 10;  // start bit, 8 data bits, stop bit
constexpr auto RADIO_TRACE_PERIOD = std::chrono::seconds(1);
// Answers nobody reads pile up in the terminal; past this the chip stops keeping them.
constexpr size_t OUT_BUFFER_LIMIT = 64 * 1024;
constexpr size_t READ_CHUNK = 4096;
// A timed wait on these machines ends some tens of microseconds late; on a paced link the chip
// sleeps until this much before an answer is due and spins the rest, so the host sees the bytes
// when the wire would deliver them.
constexpr auto PACING_SPIN = std::chrono::microseconds(80);

std::string unique_link_path() {
  static std::atomic<int> counter{0};
  const auto dir = std::filesystem::temp_directory_path();
  return (dir / ("sondel-chip-" + std::to_string(::getpid()) + "-" + std::to_string(counter++))).string();
}

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace

struct VirtualChip::Impl {
  explicit Impl(ChipConfig cfg)
      : config(std::move(cfg)),
        link_path(config.link_path.empty() ? unique_link_path() : config.link_path),
        model(config),
        pty(link_path) {}

  ChipConfig config;
  const std::string link_path;
  ChipModel model;
  PtyHost pty;
  FaultQueue faults;

  std::mutex control_mutex;  // start, stop and every call() into the serving thread
  std::thread thread;
  bool running = false;
  std::atomic<bool> stopping{false};
  int wake_read = -1, wake_write = -1;
  std::mutex tasks_mutex;
  std::vector<std::function<void()>> tasks;

  // Owned by the serving thread.
  CommandFramer framer;
  std::multimap<Clock::time_point, Bytes> inbound;   // commands waiting for their wire time
  std::multimap<Clock::time_point, Bytes> outgoing;  // answers waiting for their moment
  Bytes out_buffer;                                   // due bytes the terminal has not taken yet
  Clock::time_point rx_wire_free{}, tx_wire_free{};
  bool stalled = false;  // busy: takes commands in, but answers and sends nothing until resumed
  Clock::time_point next_radio_trace{};
  std::optional<std::tuple<RadioActivity, int, int, bool, uint8_t>> last_radio;  // what, where, cap

  void trace(const std::string& line) const {
    if (config.trace) dbg_print(DbgLevel::TRACE, "chip: " + line);
  }
  bool paced() const { return config.pace_baud > 0; }
  Clock::duration wire_time(size_t bytes) const {
    return paced() ? seconds(static_cast<double>(bytes) * BITS_PER_BYTE / config.pace_baud) : Clock::duration{};
  }

  // Runs `fn` on the serving thread (or here, when it is not running) and waits for it.
  void call(const std::function<void()>& fn) {
    std::lock_guard control(control_mutex);
    if (!running) return fn();
    std::packaged_task<void()> task(fn);
    auto done = task.get_future();
    {
      std::lock_guard lock(tasks_mutex);
      tasks.emplace_back([&task] { task(); });
    }
    wake();
    done.get();
  }

  void wake() const {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(wake_write, &byte, 1);
  }

  void start() {
    std::lock_guard control(control_mutex);
    if (running) return;
    pty.open();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      pty.close();
      throw std::runtime_error("virtual chip: pipe failed");
    }
    wake_read = fds[0];
    wake_write = fds[1];
    stopping = false;
    running = true;
    thread = std::thread([this] { serve(); });
    trace("serving on " + link_path + " -> " + pty.device_path());
  }

  void stop() {
    std::lock_guard control(control_mutex);
    if (!running) return;
    stopping = true;
    wake();
    thread.join();
    running = false;
    ::close(std::exchange(wake_read, -1));
    ::close(std::exchange(wake_write, -1));
    drop_link_state();
    pty.close();
  }

  void drop_link_state() {
    framer.reset();
    inbound.clear();
    outgoing.clear();
    out_buffer.clear();
  }

  void serve() {
    // Pacing waits are a few hundred microseconds; the default 50 us timer slack would add a
    // sixth to every one of them.
    if (paced()) ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    while (!stopping) {
      run_tasks();
      const auto now = Clock::now();
      if (stalled) {
        wait_for_work(now);
        continue;
      }
      for (auto& framed : framer.drop_stale_partial(now)) inbound.emplace(now, std::move(framed.packet));
      answer_due_commands(now);
      send_due_output(now);
      trace_radio(now);
      wait_for_work(now);
    }
  }

  void run_tasks() {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard lock(tasks_mutex);
      ready.swap(tasks);
    }
    for (auto& task : ready) task();
  }

  // The next moment the chip has something to do on its own; none while it only waits for the host.
  std::optional<Clock::time_point> next_due() const {
    std::optional<Clock::time_point> due;
    auto sooner = [&due](Clock::time_point at) {
      if (!due || at < *due) due = at;
    };
    if (!inbound.empty()) sooner(inbound.begin()->first);
    if (!outgoing.empty()) sooner(outgoing.begin()->first);
    if (auto deadline = framer.partial_deadline()) sooner(*deadline);
    if (config.trace && last_radio && std::get<0>(*last_radio) != RadioActivity::IDLE) sooner(next_radio_trace);
    return due;
  }

  void wait_for_work(Clock::time_point now) {
    const std::optional<Clock::time_point> until = stalled ? std::nullopt : next_due();
    const bool answer_next = paced() && until && !outgoing.empty() && *until == outgoing.begin()->first;
    timespec timeout{};
    if (until) {
      const auto wait = std::max(Clock::duration{}, *until - now - (answer_next ? PACING_SPIN : Clock::duration{}));
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      timeout = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    }

    pollfd fds[2] = {{wake_read, POLLIN, 0}, {pty.master_fd(), POLLIN, 0}};
    if (!out_buffer.empty() && !stalled) fds[1].events |= POLLOUT;
    // With nothing due the wait has no time-out: arming a timer for every wait costs the chip
    // more on these machines than reading and answering a command.
    const int ready = ::ppoll(fds, 2, until ? &timeout : nullptr, nullptr);
    if (ready == 0 && answer_next) spin_until(*until);
    if (ready <= 0) return;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (::read(wake_read, drain, sizeof drain) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) read_host();
  }

  static void spin_until(Clock::time_point due) {
    while (Clock::now() < due) {
    }
  }

  void read_host() {
    uint8_t data[READ_CHUNK];
    const ssize_t n = ::read(pty.master_fd(), data, sizeof data);
    if (n <= 0) return;
    const auto now = Clock::now();
    // With pacing each byte takes its wire time; a command counts from its last byte.
    const auto start = std::max(now, rx_wire_free);
    rx_wire_free = start + wire_time(static_cast<size_t>(n));
    for (auto& framed : framer.feed(data, static_cast<size_t>(n), now))
      inbound.emplace(paced() ? start + wire_time(framed.end) : now, std::move(framed.packet));
    if (size_t dropped = framer.take_dropped()) trace("skipped " + std::to_string(dropped) + " bytes before a command");
  }

  void answer_due_commands(Clock::time_point now) {
    while (!inbound.empty() && inbound.begin()->first <= now) {
      // Answers count from the command's arrival, not from this (possibly late) wake-up.
      const Clock::time_point received = inbound.begin()->first;
      Bytes packet = std::move(inbound.begin()->second);
      inbound.erase(inbound.begin());
      HandledCommand handled = model.handle_command(packet);
      if (config.trace) trace(hex_words(packet) + "  " + handled.note);
      if (!handled.answer) continue;
      for (auto& chunk : faults.shape(std::move(handled.answer->packet), handled.answer->delay_s))
        schedule(std::move(chunk.bytes), received + seconds(chunk.delay_s));
    }
  }

  void schedule(Bytes bytes, Clock::time_point due) {
    if (bytes.empty()) return;
    if (paced()) {
      due = std::max(due, tx_wire_free) + wire_time(bytes.size());
      tx_wire_free = due;
    }
    outgoing.emplace(due, std::move(bytes));
  }

  void send_due_output(Clock::time_point now) {
    while (!outgoing.empty() && outgoing.begin()->first <= now) {
      const Bytes& bytes = outgoing.begin()->second;
      out_buffer.insert(out_buffer.end(), bytes.begin(), bytes.end());
      outgoing.erase(outgoing.begin());
    }
    if (out_buffer.empty() || !pty.is_open()) return;
    const ssize_t n = ::write(pty.master_fd(), out_buffer.data(), out_buffer.size());
    if (n > 0) out_buffer.erase(out_buffer.begin(), out_buffer.begin() + n);
    if (out_buffer.size() > OUT_BUFFER_LIMIT) {
      trace("nobody reads the port: dropped " + std::to_string(out_buffer.size()) + " bytes");
      out_buffer.clear();
    }
  }

  // The radio's state when it changes, and once a second while it is busy.
  void trace_radio(Clock::time_point now) {
    if (!config.trace) return;
    const RadioState state = model.radio_state();
    const auto key = std::make_tuple(state.activity, state.freq_mhz, state.phy, state.infinite, model.xtal_cap());
    const bool changed = key != last_radio;
    if (changed || (state.activity != RadioActivity::IDLE && now >= next_radio_trace)) {
      trace(model.radio_summary());
      next_radio_trace = now + RADIO_TRACE_PERIOD;
    }
    last_radio = key;
  }
};

VirtualChip::VirtualChip(ChipConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

VirtualChip::~VirtualChip() { stop(); }

void VirtualChip::start() { impl_->start(); }

void VirtualChip::stop() { impl_->stop(); }

const std::string& VirtualChip::port_path() const { return impl_->link_path; }

std::string VirtualChip::device_path() const {
  std::string path;
  impl_->call([&] { path = impl_->pty.device_path(); });
  return path;
}

std::vector<JournalEntry> VirtualChip::journal() const { return impl_->model.journal().entries(); }

void VirtualChip::clear_journal() { impl_->model.journal().clear(); }

bool VirtualChip::wait_for_journal(size_t count, std::chrono::milliseconds timeout) const {
  return impl_->model.journal().wait_for(count, timeout);
}

void VirtualChip::inject_fault(FaultSpec spec) { impl_->faults.push(std::move(spec)); }

void VirtualChip::clear_faults() { impl_->faults.clear(); }

void VirtualChip::fail_cs_test_on_channel(int channel, CsChannelFailure how) {
  impl_->model.fail_cs_test_on_channel(channel, how);
}

void VirtualChip::clear_cs_channel_failures() { impl_->model.clear_cs_channel_failures(); }

void VirtualChip::send_unsolicited(const Bytes& packet) {
  impl_->call([&] { impl_->schedule(packet, Clock::now()); });
}

void VirtualChip::unplug() {
  impl_->call([&] {
    impl_->drop_link_state();
    impl_->pty.close();
    impl_->trace("unplugged");
  });
}

void VirtualChip::replug() {
  impl_->call([&] {
    impl_->drop_link_state();
    impl_->pty.close();
    impl_->pty.open();
    impl_->model.wake();
    impl_->trace("replugged: " + impl_->link_path + " -> " + impl_->pty.device_path());
  });
}

void VirtualChip::wake() { impl_->model.wake(); }

void VirtualChip::stall() {
  impl_->call([&] { impl_->stalled = true; });
}

void VirtualChip::resume() {
  impl_->call([&] { impl_->stalled = false; });
}

ChipModel& VirtualChip::model() { return impl_->model; }

}  // namespace chipsim
