#pragma once
// The seam between the transport and the thing that carries its bytes: a local serial port or a
// serial port served over the network. Both frame what arrives, flush before each queued write,
// write raw bytes outside the queue and reopen after a failure, with the same log lines.
// Methods run on the I/O thread unless a comment says otherwise.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "io_inf/btsnoop_writer.h"
#include "io_inf/hci_uart_worker.h"
#include "utility/dbg_print.h"

class CommandRegistry;
class IoThread;
class WriteQueue;

struct LinkSettings {
  std::string port_name;
  int baudrate = 115200;
  bool cts_rts = true;
  TransportTimings timings;
  // Starts every line printed for this port, as on the thread that opened it (a line's slot): the
  // I/O thread serves every port.
  std::string log_prefix;
};

class PortLink {
 public:
  using PacketHandler = std::function<void(const Bytes&)>;
  // Sees every packet written (queued or raw) and every packet framed.
  using Tap = std::function<void(const Bytes&, BtsnoopWriter::Direction)>;

  virtual ~PortLink() = default;

  // Starts opening with the caller's flow control; throws SerialError when it fails at once.
  virtual void open_first() = 0;
  // Caller's thread, after open_first: waits until the opening is decided; throws SerialError
  // with the reason when it failed.
  virtual void await_open() {}
  // After the opening pause: discards both buffers, or reports a port that is not open.
  virtual void settle() = 0;
  // From here on bytes are framed, queued packets written and a lost port reopened.
  virtual void start() = 0;
  // Writes queued packets while the port is usable; the rest wait for a reconnection.
  virtual void drain() = 0;
  // Any thread: writes the packet as the queue would, when the port is usable and nothing is
  // queued before it. False: nothing was done, the packet belongs in the queue.
  virtual bool write_direct(const Bytes& packet) = 0;
  // Writes at once, outside the queue; throws SerialError on a closed or failing port. On any
  // thread when raw_writes_on_any_thread(), else on the I/O thread.
  virtual void write_raw(const Bytes& bytes) = 0;
  virtual bool raw_writes_on_any_thread() const = 0;
  virtual void discard_buffers() = 0;
  // Closes for good: nothing is written, read or reopened afterwards.
  virtual void close_by_user() = 0;
  // Any thread.
  virtual bool is_open() const = 0;
  // Any thread: how often the open link was lost (a failed read or write, the far end gone). A
  // cycle that sees this change ran partly on whatever came back on the port.
  uint64_t links_lost() const { return links_lost_.load(std::memory_order_acquire); }
  // Told of every loss, on the I/O thread; set once, before start().
  void set_loss_listener(std::function<void()> listener) { on_loss_ = std::move(listener); }
  // Set once, before any event of the port is handled.
  void set_log_prefix(std::string prefix) { log_prefix_ = std::move(prefix); }

 protected:
  // `fn`, printing its lines under the port's prefix; for the handlers of the port's events, which
  // take `Args`.
  template <class... Args, class F>
  auto named(F fn) {
    return [this, fn = std::move(fn)](Args... args) {
      const dbg::ThreadContext context(log_prefix_);
      return fn(args...);
    };
  }

  void count_link_lost() {
    links_lost_.fetch_add(1, std::memory_order_acq_rel);
    if (on_loss_) on_loss_();
  }

 private:
  std::atomic<uint64_t> links_lost_{0};
  std::function<void()> on_loss_;
  std::string log_prefix_;
};

// A network link for tcp:// and rfc2217:// port strings, a serial link for everything else.
// Throws SerialError for a malformed network address.
std::unique_ptr<PortLink> make_port_link(LinkSettings settings, WriteQueue& queue, const CommandRegistry& waiting,
                                         IoThread& io, PortLink::PacketHandler on_packet, PortLink::Tap tap);
