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

#include "io_inf/port_address.h"
#include "io_inf/framing_link.h"
#include "io_inf/rfc2217_session.h"

class NetworkLink final : public FramingLink {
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
  void write_raw(const Bytes& bytes) override;
  bool raw_writes_on_any_thread() const override;
  void discard_buffers() override;
  void close_by_user() override;
  bool is_open() const override { return open_; }

 private:
  enum class Phase { CLOSED, CONNECTING, CONNECTED };

  void begin_connect();
  void on_connected();
  void on_connect_failed(const std::string& error);
  void on_socket_error();
  void try_connect() override;
  void fail(Failure failure, const std::string& error);
  void close_port() override;
  void update_direct_writes();
  bool usable() const override;
  std::optional<std::string> send_locked(const Bytes& packet) override;
  void fail_write(const std::string& error) override { fail(Failure::WRITE, error); }
  // Under wire_mutex_: drops what has arrived and a partly framed packet, unless another
  // command waits for its answer. Gives what must go out before the data: on a COM port control
  // session, the request that the server purge its own buffers too when old bytes may be there.
  Bytes flush_locked(bool sender_waits);
  // Under wire_mutex_: hands bytes already in wire form to the socket.
  std::optional<std::string> write_wire_locked(const Bytes& wire);
  // Under wire_mutex_: data bytes, put in Telnet form on an rfc2217:// connection after the
  // Telnet bytes of `prefix`, in one write.
  std::optional<std::string> write_data_locked(Bytes prefix, const Bytes& data);
  // Under wire_mutex_: the data within received bytes, answering the Telnet peer on the way.
  Bytes unwrap_locked(const uint8_t* bytes, size_t size);
  void on_ready_read();
  void report_notes();
  // A raw link to a Telnet server would read the negotiation as the chip's answers.
  bool telnet_on_raw_link(const QByteArray& received);
  void refuse_telnet_on_raw_link();
  void check_negotiation();

  const NetworkAddress address_;
  const LinkSettings settings_;

  // Shared with callers' threads, under wire_mutex_.
  std::optional<Rfc2217Session> telnet_;  // rfc2217:// only; one per connection
  std::vector<std::string> notes_;       // Telnet warnings waiting to be logged
  bool purge_due_ = false;               // a new connection: the server's buffers may hold old bytes
  std::atomic<bool> open_{false};

  // I/O thread only.
  Phase phase_ = Phase::CLOSED;
  bool started_ = false;
  bool user_closed_ = false;
  bool failing_ = false;
  bool first_open_pending_ = false;
  bool reopened_ = false;  // a reconnection: the longer read time-out
  std::promise<std::string> first_open_;  // empty text: connected
  QTimer connect_timer_;
  QTimer negotiation_timer_;  // rfc2217:// only: a server that never negotiates is a raw one
  QTcpSocket socket_;
};
