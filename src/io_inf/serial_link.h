#pragma once
// The port and all work on it: opening, framing what arrives, writing queued packets and raw
// bytes, and reopening after a failure. Methods run on the I/O thread that constructed the
// object, except where a comment says they may run on any thread: those write from the caller's
// own thread, which saves the hand-over to the I/O thread and back on every command.
#include <QSerialPort>
#include <QTimer>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "io_inf/btsnoop_writer.h"
#include "io_inf/hci_framer.h"
#include "io_inf/hci_uart_worker.h"
#include "io_inf/framing_link.h"
#include "io_inf/write_queue.h"

class CommandRegistry;
class IoThread;

class SerialLink final : public FramingLink {
 public:
  // Writes from callers' threads go straight to the descriptor where the platform has one.
#ifdef Q_OS_UNIX
  static constexpr bool DIRECT_WRITES = true;
#else
  static constexpr bool DIRECT_WRITES = false;
#endif

  // `waiting` holds the commands waiting for an answer; a queued packet's own command is one.
  SerialLink(LinkSettings settings, WriteQueue& queue, const CommandRegistry& waiting, IoThread& io,
             PacketHandler on_packet, Tap tap);
  ~SerialLink() override;
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // Opens the port with the caller's flow control; throws SerialError with the library's text.
  void open_first() override;
  // After the opening pause: discards both buffers, or reports a port that is not open.
  void settle() override;
  // From here on bytes are framed, queued packets written and a lost port reopened.
  void start() override;
  // Writes at once, outside the queue; throws SerialError on a closed or failing port. On any
  // thread when DIRECT_WRITES, else on the I/O thread.
  void write_raw(const Bytes& bytes) override;
  void discard_buffers() override;
  // Closes for good: nothing is written, read or reopened afterwards.
  void close_by_user() override;

  bool raw_writes_on_any_thread() const override { return DIRECT_WRITES; }
  bool is_open() const override { return open_; }

 private:
  class ErrorScope;

  bool open_port(bool flow_control, double read_timeout_s, std::string& error);
  void close_port() override;
  void try_connect() override;
  void fail(Failure failure, const std::string& error);
  // Whether callers may write directly, from the I/O thread's view of the port.
  void update_direct_writes();
  bool usable() const override;
  std::optional<std::string> send_locked(const Bytes& packet) override;
  void fail_write(const std::string& error) override { fail(Failure::WRITE, error); }
  // Hands the bytes to the port; under wire_mutex_.
  std::optional<std::string> write_bytes(const Bytes& bytes);
  // Discards both port buffers and a partly framed packet, unless another command waits; under
  // wire_mutex_.
  std::optional<std::string> flush_locked(bool sender_waits);
  void on_ready_read();
  void on_port_error(QSerialPort::SerialPortError error);
  // A read error from a port whose descriptor shows no hang-up and still answers as a terminal.
  bool read_error_is_spurious();

  LinkSettings settings_;

  // I/O thread only.
  bool started_ = false;
  bool user_closed_ = false;
  bool failing_ = false;               // an error is reported and its handling is due
  int spurious_reads_ = 0;             // empty reads in a row since bytes last came
  ErrorScope* error_scope_ = nullptr;  // errors raised by our own call on the port
  std::atomic<bool> open_{false};
  QSerialPort port_;
};
