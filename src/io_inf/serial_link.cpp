#include "io_inf/serial_link.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "co_hci/hci_errors.h"
#include "co_hci/hex_text.h"
#include "utility/dbg_print.h"

namespace {

using Clock = HciFramer::Clock;

Clock::duration to_duration(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::chrono::milliseconds to_timer_ms(Clock::duration wait) {
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(wait), std::chrono::milliseconds(0));
}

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

SerialLink::SerialLink(LinkSettings settings, WriteQueue& queue, PacketHandler on_packet, Tap tap)
    : settings_(std::move(settings)),
      queue_(queue),
      on_packet_(std::move(on_packet)),
      tap_(std::move(tap)),
      framer_(to_duration(settings_.timings.read_timeout_s)) {
  frame_timer_.setSingleShot(true);
  frame_timer_.setTimerType(Qt::PreciseTimer);
  reconnect_timer_.setSingleShot(true);
  QObject::connect(&frame_timer_, &QTimer::timeout, &frame_timer_, [this] { on_frame_deadline(); });
  QObject::connect(&reconnect_timer_, &QTimer::timeout, &reconnect_timer_, [this] { try_connect(); });
  QObject::connect(&port_, &QSerialPort::readyRead, &port_, [this] { on_ready_read(); });
  QObject::connect(&port_, &QSerialPort::errorOccurred, &port_,
                   [this](QSerialPort::SerialPortError error) { on_port_error(error); });
}

SerialLink::~SerialLink() {
  QObject::disconnect(&port_, nullptr, nullptr, nullptr);
  frame_timer_.stop();
  reconnect_timer_.stop();
  port_.close();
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
  framer_.reset();
  framer_.set_read_timeout(to_duration(read_timeout_s));
  open_ = true;
  return true;
}

void SerialLink::close_port() {
  ErrorScope scope(*this);  // a dead port may complain while it is closed
  port_.close();
  port_.clearError();
  open_ = false;
  failing_ = false;
  framer_.reset();
  frame_timer_.stop();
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
  dbg_print(DbgLevel::WARN, "Serial connection failed: " + error);
  reconnect_timer_.start(to_timer_ms(to_duration(settings_.timings.reconnect_interval_s)));
}

void SerialLink::fail(Failure failure, const std::string& error) {
  if (user_closed_ || !port_.isOpen()) return;
  if (failure == Failure::WRITE) {
    dbg_print(DbgLevel::ERROR, "Serial write failed: " + error);
    close_port();
    try_connect();
    return;
  }
  dbg_print(DbgLevel::ERROR, "Serial read failed: " + error);
  // Closed before the pause rather than after it: the dead port would otherwise keep waking the
  // loop with the same error, and nothing can be read from it meanwhile anyway.
  close_port();
  reconnect_timer_.start(to_timer_ms(to_duration(settings_.timings.reconnect_interval_s)));
}

void SerialLink::drain() {
  while (started_ && !user_closed_ && !failing_ && port_.isOpen()) {
    std::optional<Bytes> packet = queue_.pop();
    if (!packet || !write_queued(*packet)) return;
  }
}

void SerialLink::flush_port() {
  port_.clear(QSerialPort::AllDirections);
  // The rest of a packet whose start is framed was just discarded; completing it with later
  // bytes would glue two unrelated packets together.
  framer_.reset();
  frame_timer_.stop();
}

std::optional<std::string> SerialLink::write_bytes(const Bytes& bytes) {
  ErrorScope scope(*this);
  size_t sent = 0;
#ifdef Q_OS_UNIX
  // Straight to the descriptor: the port's own buffer would arm and disarm a write notifier for
  // every packet, which costs more than the write itself. The buffer was just emptied, so the
  // order of bytes is kept; what the descriptor does not take goes through the buffer.
  while (sent < bytes.size()) {
    const ssize_t n = ::write(int(port_.handle()), bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno != EAGAIN) return std::string(std::strerror(errno));
      break;
    }
  }
#endif
  if (sent < bytes.size()) {
    const qint64 rest = qint64(bytes.size() - sent);
    if (port_.write(reinterpret_cast<const char*>(bytes.data() + sent), rest) != rest && !scope.error())
      return port_.errorString().toStdString();
    port_.flush();
  }
  return scope.error();
}

bool SerialLink::write_queued(const Bytes& packet) {
  ErrorScope scope(*this);
  flush_port();
  std::optional<std::string> error = scope.error();
  if (!error) error = write_bytes(packet);
  if (error) {
    fail(Failure::WRITE, *error);
    return false;
  }
  dbg_print(DbgLevel::INFO, "[TX] " + hex_compact(packet));
  tap_(packet, BtsnoopWriter::Direction::SENT);
  return true;
}

void SerialLink::write_raw(const Bytes& bytes) {
  if (!port_.isOpen()) throw SerialError(PORT_NOT_OPEN);
  ErrorScope scope(*this);
  flush_port();
  dbg_print(DbgLevel::TRACE, "HCI write: " + hex_spaced(bytes));
  std::optional<std::string> error = scope.error();
  if (!error) error = write_bytes(bytes);
  if (error) {
    port_.clearError();
    throw SerialError(*error);
  }
  tap_(bytes, BtsnoopWriter::Direction::SENT);
}

void SerialLink::discard_buffers() {
  if (!port_.isOpen()) return;
  ErrorScope scope(*this);
  flush_port();
  port_.clearError();
}

void SerialLink::close_by_user() {
  user_closed_ = true;
  reconnect_timer_.stop();
  if (port_.isOpen()) close_port();
  dbg_print(DbgLevel::INFO, "Serial port manually closed by user.");
}

void SerialLink::on_ready_read() {
  if (!started_ || user_closed_) return;
  const QByteArray data = port_.readAll();
  const auto now = Clock::now();
  for (const Bytes& packet : framer_.feed(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()), now))
    deliver(packet);
  arm_frame_timer();
}

void SerialLink::on_frame_deadline() {
  if (auto packet = framer_.expire(Clock::now())) deliver(*packet);
  arm_frame_timer();
}

void SerialLink::arm_frame_timer() {
  if (auto deadline = framer_.deadline())
    frame_timer_.start(to_timer_ms(*deadline - Clock::now()));
  else
    frame_timer_.stop();
}

void SerialLink::deliver(const Bytes& packet) {
  tap_(packet, BtsnoopWriter::Direction::RECEIVED);
  on_packet_(packet);
}

void SerialLink::on_port_error(QSerialPort::SerialPortError error) {
  if (error == QSerialPort::NoError) return;
  const std::string text = port_.errorString().toStdString();
  if (error_scope_) {
    error_scope_->note(text);
    return;
  }
  if (failing_ || user_closed_ || !port_.isOpen()) return;
  failing_ = true;
  port_.clearError();
  // Handled once the port's own call has returned: closing it from inside would pull the
  // notifier that is reporting out from under it.
  const Failure failure = error == QSerialPort::WriteError ? Failure::WRITE : Failure::READ;
  QTimer::singleShot(0, &port_, [this, failure, text] {
    failing_ = false;
    fail(failure, text);
  });
}
