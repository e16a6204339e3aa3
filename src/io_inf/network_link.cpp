#include "io_inf/network_link.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <QHostAddress>

#include <algorithm>

#include "co_hci/hci_errors.h"
#include "co_hci/hex_text.h"
#include "io_inf/command_registry.h"
#include "io_inf/io_thread.h"
#include "io_inf/link_timing.h"
#include "io_inf/wire_write.h"
#include "io_inf/write_queue.h"
#include "utility/dbg_print.h"

namespace {

using Clock = HciFramer::Clock;

constexpr const char* PORT_NOT_OPEN = "Attempting to use a port that is not open";
constexpr const char* CONNECT_TIMED_OUT = "Connection timed out";
constexpr const char* TELNET_ON_RAW_LINK = "this port speaks Telnet (RFC 2217): use rfc2217://HOST:PORT";

// A link that dies without a word (a cable pulled between here and the server) is noticed within
// seconds even while idle, and a write that is never acknowledged fails as soon.
constexpr int KEEPALIVE_IDLE_S = 2;
constexpr int KEEPALIVE_INTERVAL_S = 1;
constexpr int KEEPALIVE_PROBES = 3;
constexpr int UNACKNOWLEDGED_LIMIT_MS = 5000;

void watch_for_a_dead_link(int fd) {
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &KEEPALIVE_IDLE_S, sizeof KEEPALIVE_IDLE_S);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &KEEPALIVE_INTERVAL_S, sizeof KEEPALIVE_INTERVAL_S);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &KEEPALIVE_PROBES, sizeof KEEPALIVE_PROBES);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &UNACKNOWLEDGED_LIMIT_MS, sizeof UNACKNOWLEDGED_LIMIT_MS);
}

bool starts_telnet_negotiation(const QByteArray& bytes) {
  if (bytes.size() < 2 || uint8_t(bytes[0]) != telnet::IAC) return false;
  const uint8_t verb = uint8_t(bytes[1]);
  return verb == telnet::SB || (verb >= telnet::WILL && verb <= telnet::DONT);
}

// Qt's own name lookup wants an application object, which the shell does not have; so a name
// is looked up here, on the I/O thread. Lab hosts resolve from local tables or a nearby server.
// Gives the address, or the error text.
QHostAddress resolve(const std::string& host, std::string& error) {
  const QHostAddress literal(QString::fromStdString(host));
  if (!literal.isNull()) return literal;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0 || !found) {
    error = std::string("Host not found (") + ::gai_strerror(status) + ")";
    return {};
  }
  const QHostAddress address(found->ai_addr);
  ::freeaddrinfo(found);
  return address;
}

}  // namespace

NetworkLink::NetworkLink(NetworkAddress address, LinkSettings settings, WriteQueue& queue,
                         const CommandRegistry& waiting, IoThread& io, PacketHandler on_packet, Tap tap)
    : FramingLink(queue, waiting, io, std::move(on_packet), std::move(tap), settings.timings.read_timeout_s,
                  settings.timings.reconnect_interval_s),
      address_(std::move(address)),
      settings_(std::move(settings)) {
  connect_timer_.setSingleShot(true);
  QObject::connect(&connect_timer_, &QTimer::timeout, &connect_timer_,
                   named([this] { on_connect_failed(CONNECT_TIMED_OUT); }));
  negotiation_timer_.setSingleShot(true);
  QObject::connect(&negotiation_timer_, &QTimer::timeout, &negotiation_timer_, named([this] { check_negotiation(); }));
  QObject::connect(&socket_, &QTcpSocket::connected, &socket_, named([this] { on_connected(); }));
  QObject::connect(&socket_, &QTcpSocket::readyRead, &socket_, named([this] { on_ready_read(); }));
  QObject::connect(&socket_, &QTcpSocket::errorOccurred, &socket_, named([this] { on_socket_error(); }));
  QObject::connect(&socket_, &QTcpSocket::disconnected, &socket_, named([this] { on_socket_error(); }));
}

NetworkLink::~NetworkLink() {
  QObject::disconnect(&socket_, nullptr, nullptr, nullptr);
  stop_frame_timer();
  stop_reconnecting();
  connect_timer_.stop();
  negotiation_timer_.stop();
  close_port();
}

void NetworkLink::open_first() {
  first_open_pending_ = true;
  begin_connect();
}

void NetworkLink::await_open() {
  const std::string error = first_open_.get_future().get();
  if (!error.empty()) throw SerialError(error);
}

void NetworkLink::begin_connect() {
  socket_.abort();
  phase_ = Phase::CONNECTING;
  // An address that never answers would otherwise keep us waiting for the system's minutes.
  const double limit = reopened_ ? settings_.timings.reopen_read_timeout_s : settings_.timings.read_timeout_s;
  connect_timer_.start(to_timer_ms(to_duration(limit)));
  std::string error;
  const QHostAddress host = resolve(address_.host, error);
  if (host.isNull()) return on_connect_failed(error);
  socket_.connectToHost(host, address_.port);
}

void NetworkLink::on_connected() {
  if (phase_ != Phase::CONNECTING) return;
  connect_timer_.stop();
  socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);  // one HCI packet is one segment
  watch_for_a_dead_link(int(socket_.socketDescriptor()));
  std::optional<std::string> error;
  {
    std::lock_guard lock(wire_mutex_);
    framer_.reset();
    discard_count_ = 0;
    framer_.set_read_timeout(
        to_duration(reopened_ ? settings_.timings.reopen_read_timeout_s : settings_.timings.read_timeout_s));
    wire_fd_ = int(socket_.socketDescriptor());
    telnet_.reset();
    purge_due_ = true;
    if (address_.scheme == NetworkScheme::RFC2217) {
      // The far port was reopened by the server with its own defaults: it gets ours again.
      telnet_.emplace(ComPortSettings{uint32_t(settings_.baudrate), settings_.cts_rts});
      error = write_wire_locked(telnet_->greeting());
    }
  }
  if (address_.scheme == NetworkScheme::RFC2217)
    negotiation_timer_.start(to_timer_ms(to_duration(settings_.timings.read_timeout_s)));
  phase_ = Phase::CONNECTED;
  open_ = true;
  if (first_open_pending_) {
    first_open_pending_ = false;
    first_open_.set_value(error.value_or(""));
    if (error) close_port();
    update_direct_writes();
    return;
  }
  if (error) return fail(Failure::WRITE, *error);
  dbg_print(DbgLevel::INFO, "Connected to " + settings_.port_name);
  update_direct_writes();
  on_ready_read();
  drain();
}

void NetworkLink::on_connect_failed(const std::string& error) {
  if (phase_ != Phase::CONNECTING) return;
  connect_timer_.stop();
  phase_ = Phase::CLOSED;
  socket_.abort();
  if (first_open_pending_) {
    first_open_pending_ = false;
    first_open_.set_value(error);
    return;
  }
  retry_later(error);
}

void NetworkLink::on_socket_error() {
  const std::string text = socket_.errorString().toStdString();
  if (phase_ == Phase::CONNECTING) return on_connect_failed(text);
  if (phase_ != Phase::CONNECTED || failing_ || user_closed_) return;
  failing_ = true;
  update_direct_writes();
  // Handled once the socket's own call has returned: closing it from inside its signal would
  // pull the notifier that is reporting out from under it.
  QTimer::singleShot(0, &socket_, named([this, text] {
    failing_ = false;
    fail(Failure::READ, text);
  }));
}

void NetworkLink::try_connect() {
  if (user_closed_ || !started_ || phase_ != Phase::CLOSED) return;
  dbg_print(DbgLevel::INFO, "Attempting to connect to " + settings_.port_name + " at " +
                                std::to_string(settings_.baudrate) + " baud...");
  reopened_ = true;
  begin_connect();
}

void NetworkLink::fail(Failure failure, const std::string& error) {
  if (user_closed_ || phase_ != Phase::CONNECTED) return;
  close_and_reconnect(failure, error);
}

void NetworkLink::close_port() {
  close_wire([this] { telnet_.reset(); });
  open_ = false;
  failing_ = false;
  phase_ = Phase::CLOSED;  // before the abort, whose signals then find nothing to do
  socket_.abort();
  stop_frame_timer();
  connect_timer_.stop();
  negotiation_timer_.stop();
}

void NetworkLink::update_direct_writes() {
  std::lock_guard lock(wire_mutex_);
  direct_writes_ = usable();
}

void NetworkLink::settle() {
  if (phase_ != Phase::CONNECTED) {
    dbg_print(DbgLevel::ERROR, "Unable to open serial interface on port: " + settings_.port_name);
    return;
  }
  if (telnet_on_raw_link(socket_.peek(2))) {
    user_closed_ = true;
    close_port();
    throw SerialError(TELNET_ON_RAW_LINK);
  }
  discard_buffers();
}

// No HCI packet starts with 0xFF: Telnet bytes where a packet would start are found whenever they
// come, also from a server that negotiates only after a while.
bool NetworkLink::telnet_on_raw_link(const QByteArray& received) {
  if (telnet_ || received.isEmpty()) return false;
  bool at_packet_start = false;
  {
    std::lock_guard lock(wire_mutex_);
    at_packet_start = framer_.idle() && discard_count_ == 0;
  }
  return at_packet_start && starts_telnet_negotiation(received);
}

// Found after the opening: the link stays shut, as every answer would be read wrongly.
void NetworkLink::refuse_telnet_on_raw_link() {
  dbg_print(DbgLevel::ERROR, settings_.port_name + ": " + TELNET_ON_RAW_LINK);
  user_closed_ = true;
  stop_reconnecting();
  close_port();
  update_direct_writes();
}

void NetworkLink::check_negotiation() {
  bool negotiated = true;
  {
    std::lock_guard lock(wire_mutex_);
    if (telnet_) negotiated = telnet_->server_negotiated();
  }
  if (!negotiated)
    dbg_print(DbgLevel::WARN, settings_.port_name + ": the server has not negotiated Telnet (RFC 2217); if it serves " +
                                  "raw bytes, use tcp://HOST:PORT");
}

void NetworkLink::start() {
  if (started_ || user_closed_) return;
  started_ = true;
  if (phase_ != Phase::CONNECTED) return try_connect();
  update_direct_writes();
  on_ready_read();  // bytes that came before the start
  drain();
}

bool NetworkLink::usable() const { return started_ && !user_closed_ && !failing_ && phase_ == Phase::CONNECTED; }

bool NetworkLink::raw_writes_on_any_thread() const { return true; }

Bytes NetworkLink::flush_locked(bool sender_waits) {
  // As on a local port: another waiting command's answer may be on its way.
  if (others_waiting(sender_waits)) return {};
  const bool partial = framer_.deadline().has_value();
  framer_.reset();
  // What the socket holds now is older than the write that follows; the reader drops it.
  int waiting = 0;
  if (wire_fd_ >= 0 && ::ioctl(wire_fd_, FIONREAD, &waiting) == 0) discard_count_ = size_t(std::max(waiting, 0));
  // The server may hold more of the same. Asked only when something was left over (or on a new
  // connection): the server answers a purge in a segment of its own, and a small answer behind it
  // then waits for our delayed acknowledgement.
  if (!telnet_ || !(purge_due_ || partial || discard_count_ > 0)) return {};
  Bytes purge = telnet_->purge_request();
  if (!purge.empty()) purge_due_ = false;
  return purge;
}

std::optional<std::string> NetworkLink::write_wire_locked(const Bytes& wire) {
  if (wire_fd_ < 0) return std::string(PORT_NOT_OPEN);
  return write_all(wire_fd_, wire, closing_, WireKind::SOCKET);
}

std::optional<std::string> NetworkLink::write_data_locked(Bytes prefix, const Bytes& data) {
  if (!telnet_) return write_wire_locked(data);
  const Bytes wire = telnet_->encode(data);
  prefix.insert(prefix.end(), wire.begin(), wire.end());
  return write_wire_locked(prefix);
}

std::optional<std::string> NetworkLink::send_locked(const Bytes& packet) {
  if (auto error = write_data_locked(flush_locked(true), packet)) return error;
  dbg_print(DbgLevel::INFO, "[TX] " + hex_compact(packet));
  tap(packet, BtsnoopWriter::Direction::SENT);
  return std::nullopt;
}

void NetworkLink::write_raw(const Bytes& bytes) {
  std::lock_guard lock(wire_mutex_);
  if (wire_fd_ < 0) throw SerialError(PORT_NOT_OPEN);
  Bytes purge = flush_locked(false);
  dbg_print(DbgLevel::TRACE, "HCI write: " + hex_spaced(bytes));
  if (auto error = write_data_locked(std::move(purge), bytes)) throw SerialError(*error);
  tap(bytes, BtsnoopWriter::Direction::SENT);
}

void NetworkLink::discard_buffers() {
  if (phase_ != Phase::CONNECTED) return;
  const QByteArray held = socket_.readAll();
  {
    std::lock_guard lock(wire_mutex_);
    // Telnet commands among the discarded bytes are still answered: only data is dropped.
    unwrap_locked(reinterpret_cast<const uint8_t*>(held.constData()), size_t(held.size()));
    framer_.reset();
    int waiting = 0;
    discard_count_ = ::ioctl(wire_fd_, FIONREAD, &waiting) == 0 ? size_t(std::max(waiting, 0)) : 0;
  }
  report_notes();
}

void NetworkLink::close_by_user() {
  user_closed_ = true;
  stop_reconnecting();
  close_port();
  update_direct_writes();
  dbg_print(DbgLevel::INFO, "Serial port manually closed by user.");
}

Bytes NetworkLink::unwrap_locked(const uint8_t* bytes, size_t size) {
  if (!telnet_) return Bytes(bytes, bytes + size);
  Bytes replies;
  Bytes data = telnet_->receive(bytes, size, replies);
  for (std::string& note : telnet_->take_notes()) notes_.push_back(std::move(note));
  if (!replies.empty()) {
    // A reply that cannot go out means a dead connection, which the socket reports itself.
    [[maybe_unused]] auto error = write_wire_locked(replies);
  }
  return data;
}

void NetworkLink::report_notes() {
  std::vector<std::string> notes;
  {
    std::lock_guard lock(wire_mutex_);
    notes.swap(notes_);
  }
  for (const std::string& note : notes) dbg_print(DbgLevel::WARN, settings_.port_name + ": " + note);
}

void NetworkLink::on_ready_read() {
  if (!started_ || user_closed_ || phase_ != Phase::CONNECTED) return;
  const QByteArray received = socket_.readAll();
  if (telnet_on_raw_link(received)) return refuse_telnet_on_raw_link();
  const auto* bytes = reinterpret_cast<const uint8_t*>(received.constData());
  const size_t size = size_t(received.size());
  std::vector<Bytes> packets;
  {
    std::lock_guard lock(wire_mutex_);
    const size_t skipped = std::min(discard_count_, size);
    discard_count_ -= skipped;
    unwrap_locked(bytes, skipped);
    const Bytes data = unwrap_locked(bytes + skipped, size - skipped);
    packets = framer_.feed(data, Clock::now());
  }
  report_notes();
  deliver_all(packets);
}
