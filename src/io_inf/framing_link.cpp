/*
 * Implements the half that port links share. Queued packets are drained, and direct writes made,
 * under wire_mutex_, so bytes from the I/O thread and from callers' threads never interleave.
 * Received packets are tapped for the capture, then passed to the handler. One single-shot timer
 * expires a partial frame when its read time-out runs out, and another paces reconnection after a
 * failed read or connection attempt.
 */
#include "io_inf/framing_link.h"

#include "io_inf/command_registry.h"
#include "io_inf/io_thread.h"
#include "io_inf/link_timing.h"
#include "io_inf/write_queue.h"
#include "utility/dbg_print.h"

FramingLink::FramingLink(WriteQueue& queue, const CommandRegistry& waiting, IoThread& io, PacketHandler on_packet,
                         Tap tap, double read_timeout_s, double reconnect_interval_s)
    : queue_(queue),
      io_(io),
      framer_(to_duration(read_timeout_s)),
      waiting_(waiting),
      on_packet_(std::move(on_packet)),
      tap_(std::move(tap)),
      reconnect_interval_s_(reconnect_interval_s) {
  reconnect_timer_.setSingleShot(true);
  // With the timer itself as context, the slot runs in the timer's thread and the connection ends
  // when the timer is destroyed.
  QObject::connect(&reconnect_timer_, &QTimer::timeout, &reconnect_timer_, named([this] { try_connect(); }));
  frame_timer_.setSingleShot(true);
  // A precise timer keeps the expiry of a partial frame close to its read time-out instead of the
  // coarse timer's rounding.
  frame_timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&frame_timer_, &QTimer::timeout, &frame_timer_, named([this] { on_frame_deadline(); }));
}

FramingLink::~FramingLink() {
  frame_timer_.stop();
  reconnect_timer_.stop();
}

namespace {

const char* failure_text(FramingLink::Failure failure) {
  switch (failure) {
    case FramingLink::Failure::READ: return "Serial read failed: ";
    case FramingLink::Failure::WRITE: return "Serial write failed: ";
  }
  // Reached only for a value outside the enumeration.
  return "";
}

}  // namespace

void FramingLink::close_and_reconnect(Failure failure, const std::string& error) {
  dbg_print(DbgLevel::ERROR, failure_text(failure) + error);
  count_link_lost();
  close_port();
  if (failure != Failure::READ) return try_connect();
  reconnect_timer_.start(to_timer_ms(to_duration(reconnect_interval_s_)));
}

void FramingLink::retry_later(const std::string& error) {
  dbg_print(DbgLevel::WARN, "Serial connection failed: " + error);
  reconnect_timer_.start(to_timer_ms(to_duration(reconnect_interval_s_)));
}

void FramingLink::drain() {
  while (usable()) {
    std::optional<std::string> error;
    {
      std::lock_guard lock(wire_mutex_);
      // Popping and sending under one lock keeps a direct write from slipping between a queued
      // packet's pop and its write, which would reorder them.
      std::optional<Bytes> packet = queue_.pop();
      if (!packet) return;
      error = send_locked(*packet);
    }
    // The failure is handled only after the lock is released, as close_wire takes wire_mutex_
    // itself.
    if (error) return fail_write(*error);
  }
}

bool FramingLink::write_direct(const Bytes& packet) {
  std::optional<std::string> error;
  {
    std::lock_guard lock(wire_mutex_);
    // Packets already queued go first: they wait for a reconnection or for the I/O thread.
    if (!direct_writes_ || !queue_.empty()) return false;
    error = send_locked(packet);
    if (error) direct_writes_ = false;  // until the I/O thread has dealt with the failure
  }
  // Returns true even on error: the packet was taken, and its failure is handled on the I/O thread
  // just as a queued write's is.
  if (error) io_.post(named([this, text = *error] { fail_write(text); }));
  return true;
}

// The sender's own command counts once: with it and one other registered, a size of 2 exceeds 1,
// so this returns true.
bool FramingLink::others_waiting(bool sender_waits) const { return waiting_.size() > (sender_waits ? 1u : 0u); }

void FramingLink::deliver_all(const std::vector<Bytes>& packets) {
  for (const Bytes& packet : packets) deliver(packet);
  arm_frame_timer();
}

void FramingLink::on_frame_deadline() {
  std::optional<Bytes> packet;
  {
    std::lock_guard lock(wire_mutex_);
    packet = framer_.expire(HciFramer::Clock::now());
  }
  // Whatever the framer gives up at its deadline is delivered outside the lock, so a handler may
  // write at once.
  if (packet) deliver(*packet);
  arm_frame_timer();
}

void FramingLink::arm_frame_timer() {
  std::optional<HciFramer::Clock::time_point> deadline;
  {
    std::lock_guard lock(wire_mutex_);
    deadline = framer_.deadline();
  }
  // With no partial packet left, the framer has no deadline and the timer is stopped.
  if (deadline)
    frame_timer_.start(to_timer_ms(*deadline - HciFramer::Clock::now()));
  else
    frame_timer_.stop();
}

void FramingLink::deliver(const Bytes& packet) {
  // The capture records the packet before the handler sees it, so any reply the handler sends
  // lands after it in the file.
  tap_(packet, BtsnoopWriter::Direction::RECEIVED);
  on_packet_(packet);
}
