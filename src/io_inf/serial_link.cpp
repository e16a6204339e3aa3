#include "io_inf/serial_link.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "co_hci/hci_errors.h"
#include "co_hci/hex_text.h"
#include "io_inf/command_registry.h"
#include "io_inf/io_thread.h"
#include "io_inf/link_timing.h"
#ifdef Q_OS_UNIX
#include "io_inf/wire_write.h"
#endif
#include "utility/dbg_print.h"

namespace {

using Clock = HciFramer::Clock;

// What a raw write on a closed port reports.
constexpr const char* PORT_NOT_OPEN = "Attempting to use a port that is not open";

}  // namespace

// Collects the errors the port raises while one of our own calls runs: they belong to that call,
// not to the background reading. Scopes nest.
class SerialLink::ErrorScope {
 public:
  explicit ErrorScope(SerialLink& link) : link_(link), outer_(link.error_scope_) { link.error_scope_ = this; }
  ~ErrorScope() { link_.error_scope_ = outer_; }
  void note(const std::string& text) {
    if (!error_) error_ = text;
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  SerialLink& link_;
  ErrorScope* outer_;
  std::optional<std::string> error_;
};

SerialLink::SerialLink(LinkSettings settings, WriteQueue& queue, const CommandRegistry& waiting, IoThread& io,
                       PacketHandler on_packet, Tap tap)
    : FramingLink(queue, waiting, io, std::move(on_packet), std::move(tap), settings.timings.read_timeout_s,
                  settings.timings.reconnect_interval_s),
      settings_(std::move(settings)) {
  QObject::connect(&port_, &QSerialPort::readyRead, &port_, named([this] { on_ready_read(); }));
  QObject::connect(&port_, &QSerialPort::errorOccurred, &port_,
                   named<QSerialPort::SerialPortError>([this](QSerialPort::SerialPortError error) { on_port_error(error); }));
}

SerialLink::~SerialLink() {
  QObject::disconnect(&port_, nullptr, nullptr, nullptr);
  stop_frame_timer();
  stop_reconnecting();
  close_port();
}

void SerialLink::open_first() {
  std::string error;
  if (!open_port(settings_.cts_rts, settings_.timings.read_timeout_s, error)) throw SerialError(error);
}

void SerialLink::settle() {
  if (port_.isOpen())
    discard_buffers();
  else
    dbg_print(DbgLevel::ERROR, "Unable to open serial interface on port: " + settings_.port_name);
}

void SerialLink::start() {
  if (started_ || user_closed_) return;
  started_ = true;
  if (!port_.isOpen()) {
    try_connect();
    return;
  }
  on_ready_read();  // bytes that came before the start
  drain();
  update_direct_writes();
}

bool SerialLink::open_port(bool flow_control, double read_timeout_s, std::string& error) {
  ErrorScope scope(*this);
  port_.setPortName(QString::fromStdString(settings_.port_name));
  port_.setBaudRate(settings_.baudrate);
  port_.setDataBits(QSerialPort::Data8);
  port_.setParity(QSerialPort::NoParity);
  port_.setStopBits(QSerialPort::OneStop);
  port_.setFlowControl(flow_control ? QSerialPort::HardwareControl : QSerialPort::NoFlowControl);
  if (!port_.open(QIODevice::ReadWrite)) {
    error = scope.error().value_or(port_.errorString().toStdString());
    port_.clearError();
    return false;
  }
  {
    std::lock_guard lock(wire_mutex_);
    framer_.reset();
    discard_count_ = 0;
    framer_.set_read_timeout(to_duration(read_timeout_s));
    wire_fd_ = DIRECT_WRITES ? int(port_.handle()) : -1;
  }
  open_ = true;
  update_direct_writes();
  return true;
}

void SerialLink::close_port() {
  ErrorScope scope(*this);  // a dead port may complain while it is closed
  close_wire([this] { port_.close(); });
  port_.clearError();
  open_ = false;
  failing_ = false;
  spurious_reads_ = 0;
  stop_frame_timer();
}

void SerialLink::update_direct_writes() {
  std::lock_guard lock(wire_mutex_);
  direct_writes_ = DIRECT_WRITES && usable();
}

void SerialLink::try_connect() {
  if (user_closed_ || !started_ || port_.isOpen()) return;
  dbg_print(DbgLevel::INFO, "Attempting to connect to " + settings_.port_name + " at " +
                                std::to_string(settings_.baudrate) + " baud...");
  std::string error;
  // A reopened port runs without flow control and with the longer read time-out.
  if (open_port(false, settings_.timings.reopen_read_timeout_s, error)) {
    dbg_print(DbgLevel::INFO, "Connected to " + settings_.port_name);
    drain();
    return;
  }
  retry_later(error);
}

void SerialLink::fail(Failure failure, const std::string& error) {
  if (user_closed_ || !port_.isOpen()) return;
  close_and_reconnect(failure, error);
}

bool SerialLink::usable() const { return started_ && !user_closed_ && !failing_ && port_.isOpen(); }

std::optional<std::string> SerialLink::flush_locked(bool sender_waits) {
  // While another command waits, the input may hold its answer and the output its command not
  // yet taken by the chip; discarding either would fail that command for nothing.
  if (others_waiting(sender_waits)) return std::nullopt;
  // The rest of a packet whose start is framed is discarded with the buffers; completing it
  // with later bytes would glue two unrelated packets together.
  framer_.reset();
#ifdef Q_OS_UNIX
  if (wire_fd_ >= 0) {
    // The input is discarded by count, not by emptying the descriptor: the port reads it on the
    // I/O thread, and a read that finds the bytes gone reports an error. What the reader takes
    // next, up to this count, is what had arrived before this flush.
    int waiting = 0;
    if (::ioctl(wire_fd_, FIONREAD, &waiting) != 0 || ::tcflush(wire_fd_, TCOFLUSH) != 0) return errno_text();
    discard_count_ = size_t(std::max(waiting, 0));
    return std::nullopt;
  }
#endif
  ErrorScope scope(*this);
  port_.clear(QSerialPort::AllDirections);
  return scope.error();
}

std::optional<std::string> SerialLink::write_bytes(const Bytes& bytes) {
#ifdef Q_OS_UNIX
  // Straight to the descriptor: the port's own buffer lives on the I/O thread and would arm and
  // disarm a write notifier for every packet, which costs more than the write itself.
  if (wire_fd_ >= 0) return write_all(wire_fd_, bytes, closing_, WireKind::TERMINAL);
#endif
  ErrorScope scope(*this);
  const qint64 size = qint64(bytes.size());
  if (port_.write(reinterpret_cast<const char*>(bytes.data()), size) != size && !scope.error())
    return port_.errorString().toStdString();
  port_.flush();
  return scope.error();
}

std::optional<std::string> SerialLink::send_locked(const Bytes& packet) {
  std::optional<std::string> error = flush_locked(true);
  if (!error) error = write_bytes(packet);
  if (error) return error;
  dbg_print(DbgLevel::INFO, "[TX] " + hex_compact(packet));
  tap(packet, BtsnoopWriter::Direction::SENT);
  return std::nullopt;
}

void SerialLink::write_raw(const Bytes& bytes) {
  std::lock_guard lock(wire_mutex_);
  if (DIRECT_WRITES ? wire_fd_ < 0 : !port_.isOpen()) throw SerialError(PORT_NOT_OPEN);
  std::optional<std::string> error = flush_locked(false);
  dbg_print(DbgLevel::TRACE, "HCI write: " + hex_spaced(bytes));
  if (!error) error = write_bytes(bytes);
  if (error) throw SerialError(*error);
  tap(bytes, BtsnoopWriter::Direction::SENT);
}

void SerialLink::discard_buffers() {
  if (!port_.isOpen()) return;
  ErrorScope scope(*this);
  std::lock_guard lock(wire_mutex_);
  framer_.reset();
  discard_count_ = 0;
  port_.clear(QSerialPort::AllDirections);  // also what the port has read but not handed over
  port_.clearError();
}

void SerialLink::close_by_user() {
  user_closed_ = true;
  stop_reconnecting();
  if (port_.isOpen()) close_port();
  update_direct_writes();
  dbg_print(DbgLevel::INFO, "Serial port manually closed by user.");
}

bool SerialLink::read_error_is_spurious() {
  // Nothing to read after the notifier fired (the input was flushed in between) shows as a read
  // error carrying a stale errno. A gone device hangs up or stops answering as a terminal; a
  // descriptor that keeps waking with nothing to read (a busy loop, never seen in use) is taken
  // for gone all the same.
  constexpr int MOST_EMPTY_READS_IN_A_ROW = 100000;  // well under a second of a busy loop
  if (++spurious_reads_ > MOST_EMPTY_READS_IN_A_ROW) return false;
#ifdef Q_OS_UNIX
  pollfd descriptor{int(port_.handle()), POLLIN, 0};
  if (::poll(&descriptor, 1, 0) < 0 || (descriptor.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
  termios settings{};
  return ::tcgetattr(descriptor.fd, &settings) == 0;
#else
  return false;
#endif
}

void SerialLink::on_ready_read() {
  if (!started_ || user_closed_) return;
  const QByteArray data = port_.readAll();
  if (!data.isEmpty()) spurious_reads_ = 0;
  std::vector<Bytes> packets;
  {
    std::lock_guard lock(wire_mutex_);
    const size_t skipped = std::min(discard_count_, size_t(data.size()));
    discard_count_ -= skipped;
    packets = framer_.feed(reinterpret_cast<const uint8_t*>(data.constData()) + skipped, size_t(data.size()) - skipped,
                           Clock::now());
  }
  deliver_all(packets);
}

void SerialLink::on_port_error(QSerialPort::SerialPortError error) {
  if (error == QSerialPort::NoError) return;
  const std::string text = port_.errorString().toStdString();
  if (error_scope_) {
    error_scope_->note(text);
    return;
  }
  if (failing_ || user_closed_ || !port_.isOpen()) return;
  // A control request the driver does not know (a pseudo-terminal answers some with ENOTTY)
  // says nothing about the link: closing for it would count a lost port that never was.
  if (error == QSerialPort::UnsupportedOperationError) {
    dbg_print(DbgLevel::WARN, "Serial port: " + text + " (the port stays open)");
    port_.clearError();
    return;
  }
  if ((error == QSerialPort::ReadError || error == QSerialPort::ResourceError) && read_error_is_spurious()) {
    dbg_print(DbgLevel::TRACE, "Serial port: a read found no bytes (the port stays open)");
    port_.clearError();
    // The port stops reading after a resource error; asking it for bytes starts it again.
    QTimer::singleShot(0, &port_, named([this] { on_ready_read(); }));
    return;
  }
  failing_ = true;
  update_direct_writes();
  port_.clearError();
  // Handled once the port's own call has returned: closing it from inside would pull the
  // notifier that is reporting out from under it.
  const Failure failure = error == QSerialPort::WriteError ? Failure::WRITE : Failure::READ;
  QTimer::singleShot(0, &port_, named([this, failure, text] {
    failing_ = false;
    fail(failure, text);
  }));
}
