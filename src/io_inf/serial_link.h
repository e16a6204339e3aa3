#pragma once
// The port and all work on it, on the I/O thread: opening, framing what arrives, writing queued
// packets and raw bytes, and reopening after a failure. Every method except is_open() must run
// on the thread that constructed the object.
#include <QSerialPort>
#include <QTimer>
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "io_inf/btsnoop_writer.h"
#include "io_inf/hci_framer.h"
#include "io_inf/hci_uart_worker.h"
#include "io_inf/write_queue.h"

struct LinkSettings {
  std::string port_name;
  int baudrate = 115200;
  bool cts_rts = true;
  TransportTimings timings;
};

class SerialLink {
 public:
  using PacketHandler = std::function<void(const Bytes&)>;
  // Sees every packet written (queued or raw) and every packet framed.
  using Tap = std::function<void(const Bytes&, BtsnoopWriter::Direction)>;

  SerialLink(LinkSettings settings, WriteQueue& queue, PacketHandler on_packet, Tap tap);
  ~SerialLink();
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // Opens the port with the caller's flow control; throws SerialError with the library's text.
  void open_first();
  // After the opening pause: discards both buffers, or reports a port that is not open.
  void settle();
  // From here on bytes are framed, queued packets written and a lost port reopened.
  void start();
  // Writes queued packets while the port is usable; the rest wait for a reconnection.
  void drain();
  // Writes at once, outside the queue; throws SerialError on a closed or failing port.
  void write_raw(const Bytes& bytes);
  void discard_buffers();
  // Closes for good: nothing is written, read or reopened afterwards.
  void close_by_user();

  bool is_open() const { return open_; }

 private:
  enum class Failure { READ, WRITE };
  class ErrorScope;

  bool open_port(bool flow_control, double read_timeout_s, std::string& error);
  void close_port();
  void try_connect();
  void fail(Failure failure, const std::string& error);
  bool write_queued(const Bytes& packet);
  // Hands the bytes to the port; gives the error text, or nothing when all went out.
  std::optional<std::string> write_bytes(const Bytes& bytes);
  void flush_port();
  void on_ready_read();
  void on_frame_deadline();
  void on_port_error(QSerialPort::SerialPortError error);
  void deliver(const Bytes& packet);
  void arm_frame_timer();

  LinkSettings settings_;
  WriteQueue& queue_;
  PacketHandler on_packet_;
  Tap tap_;
  HciFramer framer_;
  bool started_ = false;
  bool user_closed_ = false;
  bool failing_ = false;               // an error is reported and its handling is due
  ErrorScope* error_scope_ = nullptr;  // errors raised by our own call on the port
  std::atomic<bool> open_{false};
  QTimer frame_timer_;
  QTimer reconnect_timer_;
  QSerialPort port_;
};
