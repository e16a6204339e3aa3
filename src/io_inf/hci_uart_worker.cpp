#include "io_inf/hci_uart_worker.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "co_hci/hci_errors.h"
#include "io_inf/btsnoop_writer.h"
#include "io_inf/command_registry.h"
#include "co_hci/hex_text.h"
#include "io_inf/io_thread.h"
#include "io_inf/port_link.h"
#include "io_inf/write_queue.h"
#include "utility/dbg_print.h"

namespace {

using Clock = std::chrono::steady_clock;

// An answer on a fast link comes back within tens of microseconds, and putting the caller to
// sleep and waking it again costs about as much on these machines. So a caller whose command is
// the only one waiting watches for its answer this long before it sleeps; with several waiting,
// watching would only take the processors that the I/O thread and the chip need.
constexpr auto WATCH_BEFORE_SLEEP = std::chrono::microseconds(100);

void pause(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

struct HciUartWorker::Impl {
  explicit Impl(LinkSettings link_settings) : settings(std::move(link_settings)) {
    link = io.call([this] {
      return make_port_link(
          settings, queue, registry, io, [this](const Bytes& packet) { on_packet(packet); },
          [this](const Bytes& packet, BtsnoopWriter::Direction direction) { on_tap(packet, direction); });
    });
  }

  ~Impl() {
    // Qt objects must go on the thread they live on.
    io.call([this] { link.reset(); });
  }

  void on_packet(const Bytes& packet) {
    dbg_print(DbgLevel::INFO, "[RX] " + hex_compact(packet));
    registry.offer(packet);
  }

  void on_tap(const Bytes& packet, BtsnoopWriter::Direction direction) {
    std::shared_ptr<BtsnoopWriter> writer;
    {
      std::lock_guard lock(capture_mutex);
      writer = capture;
    }
    if (writer) writer->record(packet, direction);
  }

  // Waits for the command's answer; true when it came within the time-out.
  bool await_answer(const DoneEvent& done, double timeout) {
    const std::chrono::duration<double> limit(timeout);
    const auto start = Clock::now();
    if (timeout > 0 && registry.size() == 1) {
      const auto watch = std::min<std::chrono::duration<double>>(WATCH_BEFORE_SLEEP, limit);
      const auto watch_until = start + std::chrono::duration_cast<Clock::duration>(watch);
      // Yielding lets the I/O thread run at once should it be woken on this processor.
      while (Clock::now() < watch_until) {
        if (done.is_set()) return true;
        std::this_thread::yield();
      }
    }
    return done.wait(limit - (Clock::now() - start));
  }

  // Queues the packet, or writes it at once when nothing waits before it. Gives the ticket under
  // which a queued packet can be withdrawn.
  uint64_t send(const Bytes& packet) {
    if (link->write_direct(packet)) return WriteQueue::NO_TICKET;
    const uint64_t ticket = ++last_ticket;
    queue.push(packet, ticket);
    io.post([this] { link->drain(); });
    return ticket;
  }

  // A caller that stopped waiting must not have its command written later: a reconnection would
  // otherwise send it long after the caller reported the failure.
  void withdraw(uint64_t ticket) {
    if (const std::optional<Bytes> dropped = queue.withdraw(ticket))
      dbg_print(DbgLevel::WARN, "Dropped unsent HCI command " + hex_compact(*dropped) + ": no caller waits for it");
  }

  template <class F>
  auto on_link(F&& fn) {
    return io.call([this, &fn] { return fn(*link); });
  }

  const LinkSettings settings;
  CommandRegistry registry;
  WriteQueue queue;
  std::mutex capture_mutex;
  std::shared_ptr<BtsnoopWriter> capture;
  std::atomic<uint64_t> last_ticket{WriteQueue::NO_TICKET};
  IoThread& io = IoThread::shared();
  std::unique_ptr<PortLink> link;  // lives on `io`; its direct writes take any thread
};

HciUartWorker::HciUartWorker(const std::string& port, int baud, bool cts_rts, TransportTimings timings)
    : impl_(std::make_unique<Impl>(LinkSettings{port, baud, cts_rts, timings})) {
  impl_->on_link([](PortLink& link) { link.open_first(); });
  impl_->link->await_open();
  pause(timings.open_settle_s);
  impl_->on_link([](PortLink& link) { link.settle(); });
}

HciUartWorker::~HciUartWorker() = default;

void HciUartWorker::start() {
  impl_->on_link([](PortLink& link) { link.start(); });
  dbg_print(DbgLevel::INFO, "HCI UART tool started.");
}

void HciUartWorker::send_packet(const Bytes& packet) { impl_->send(packet); }

void HciUartWorker::execute_hci_task(HciCommand* cmd_obj, double timeout, int max_retries,
                                     double retry_delay) {
  if (!cmd_obj) throw HciInvalidArgument("Command object must implement pack_cmd() and handle_response()");
  // A negative count would leave no attempt at all, and nothing to name in the time-out error.
  if (max_retries < 0) throw HciInvalidArgument("max_retries must be 0 or more, got " + std::to_string(max_retries));
  cmd_obj->done_event.clear();
  impl_->registry.add(cmd_obj);
  const int total = max_retries + 1;
  for (int attempt = 1; attempt <= total; ++attempt) {
    cmd_obj->done_event.clear();
    Bytes packet;
    try {
      packet = cmd_obj->pack_cmd();
    } catch (...) {
      impl_->registry.remove(cmd_obj);
      throw;
    }
    // Logged before the packet goes out, as it was queued: the write may happen right here.
    dbg_print(DbgLevel::INFO, "Sent HCI command, attempt " + std::to_string(attempt) + "/" + std::to_string(total));
    const uint64_t ticket = impl_->send(packet);
    if (impl_->await_answer(cmd_obj->done_event, timeout)) {
      impl_->registry.remove(cmd_obj);
      return;
    }
    impl_->withdraw(ticket);
    dbg_print(DbgLevel::WARN, "No response for attempt " + std::to_string(attempt));
    if (attempt < total) {
      dbg_print(DbgLevel::INFO, "Retrying in " + seconds_text(retry_delay) + " seconds");
      pause(retry_delay);
    }
  }
  impl_->registry.remove(cmd_obj);
  throw HciTimeoutError("HCI task timed out for attempt " + std::to_string(total));
}

bool HciUartWorker::com_is_open() const { return impl_->link->is_open(); }

void HciUartWorker::reset_buffers() {
  impl_->on_link([](PortLink& link) { link.discard_buffers(); });
}

void HciUartWorker::close_conn() {
  impl_->on_link([](PortLink& link) { link.close_by_user(); });
}

void HciUartWorker::write_cmd(const Bytes& cmd) {
  if (impl_->link->raw_writes_on_any_thread())
    impl_->link->write_raw(cmd);
  else
    impl_->on_link([&cmd](PortLink& link) { link.write_raw(cmd); });
}

void HciUartWorker::set_btsnoop(std::shared_ptr<BtsnoopWriter> writer) {
  std::lock_guard lock(impl_->capture_mutex);
  impl_->capture = std::move(writer);
}

const std::string& HciUartWorker::port_name() const { return impl_->settings.port_name; }

int HciUartWorker::baudrate() const { return impl_->settings.baudrate; }
