#pragma once
// A serial port served over the network (tcp:// raw bytes, rfc2217:// Telnet with COM port
// control), behind the same seam as a local port and with the same behaviour: the flush before
// each queued write, framing with its time-outs, reconnection after a lost connection, raw
// writes outside the queue, the same log lines. The socket lives on the I/O thread; writes go
// straight to its descriptor from the caller's thread, as they do on a local port.
#include <QTcpSocket>
#include <QTimer>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "io_inf/hci_framer.h"
#include "io_inf/port_address.h"
#include "io_inf/port_link.h"
#include "io_inf/rfc2217_session.h"

class NetworkLink final : public PortLink {
 public:
  NetworkLink(NetworkAddress address, LinkSettings settings, WriteQueue& queue, const CommandRegistry& waiting,
              IoThread& io, PacketHandler on_packet, Tap tap);
  ~NetworkLink() override;
  NetworkLink(const NetworkLink&) = delete;
  NetworkLink& operator=(const NetworkLink&) = delete;

  void open_first() override;
  void await_open() override;
  void settle() override;
  void start() override;
  void drain() override;
  bool write_direct(const Bytes& packet) override;
  void write_raw(const Bytes& bytes) override;
  bool raw_writes_on_any_thread() const override;
  void discard_buffers() override;
  void close_by_user() override;
  bool is_open() const override { return open_; }

 private:
  enum class Failure { READ, WRITE };
  enum class Phase { CLOSED, CONNECTING, CONNECTED };

  void begin_connect();
  void on_connected();
  void on_connect_failed(const std::string& error);
  void on_socket_error();
  void try_connect();
  void fail(Failure failure, const std::string& error);
  void close_port();
  void update_direct_writes();
  // Under wire_mutex_: the flush, the write and the log line of a queued packet.
  std::optional<std::string> send_locked(const Bytes& packet);
  // Under wire_mutex_: drops what has arrived and a partly framed packet, unless another
  // command waits for its answer.
  void flush_locked(bool sender_waits);
  // Under wire_mutex_: hands bytes already in wire form to the socket.
  std::optional<std::string> write_wire_locked(const Bytes& wire);
  // Under wire_mutex_: the data within received bytes, answering the Telnet peer on the way.
  Bytes unwrap_locked(const uint8_t* bytes, size_t size);
  void on_ready_read();
  void on_frame_deadline();
  void arm_frame_timer();
  void deliver(const Bytes& packet);
  void report_notes();

  const NetworkAddress address_;
  const LinkSettings settings_;
  WriteQueue& queue_;
  const CommandRegistry& waiting_;
  IoThread& io_;
  PacketHandler on_packet_;
  Tap tap_;

  // Shared with callers' threads, as on a local port.
  std::mutex wire_mutex_;
  HciFramer framer_;
  std::optional<Rfc2217Session> telnet_;  // rfc2217:// only; one per connection
  std::vector<std::string> notes_;       // Telnet warnings waiting to be logged
  int wire_fd_ = -1;
  size_t discard_count_ = 0;  // received bytes the reader drops: they came before a flush
  bool direct_writes_ = false;
  std::atomic<bool> closing_{false};
  std::atomic<bool> open_{false};

  // I/O thread only.
  Phase phase_ = Phase::CLOSED;
  bool started_ = false;
  bool user_closed_ = false;
  bool failing_ = false;
  bool first_open_pending_ = false;
  bool reopened_ = false;  // a reconnection: no flow control and the longer read time-out
  std::promise<std::string> first_open_;  // empty text: connected
  QTimer frame_timer_;
  QTimer reconnect_timer_;
  QTimer connect_timer_;
  QTcpSocket socket_;
};
