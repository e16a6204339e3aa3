#pragma once
// What a local and a network port link share: queued packets drained on the I/O thread, packets
// written straight from a caller's thread when nothing waits before them, and incoming bytes
// framed under the read time-outs. A link adds the port itself: how it opens, flushes and
// writes, and what it does when that fails.
#include <QTimer>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "io_inf/hci_framer.h"
#include "io_inf/port_link.h"

class FramingLink : public PortLink {
 public:
  enum class Failure { READ, WRITE };

  void drain() override;
  bool write_direct(const Bytes& packet) override;

 protected:
  FramingLink(WriteQueue& queue, const CommandRegistry& waiting, IoThread& io, PacketHandler on_packet, Tap tap,
              double read_timeout_s, double reconnect_interval_s);
  ~FramingLink() override;

  // Started, open, not failing, not closed by the user: queued packets may go out.
  virtual bool usable() const = 0;
  // Under wire_mutex_: the flush, the write and the log line of a queued packet; the error text.
  virtual std::optional<std::string> send_locked(const Bytes& packet) = 0;
  // I/O thread: a write failed.
  virtual void fail_write(const std::string& error) = 0;
  // I/O thread: closes the port, whatever state it is in.
  virtual void close_port() = 0;
  // I/O thread: opens the port again unless it is open or closed by the user.
  virtual void try_connect() = 0;

  // I/O thread: logs the failure and closes the port. A failed read reconnects after the pause, as
  // a dead port would otherwise keep waking the loop with the same error; the others at once.
  void close_and_reconnect(Failure failure, const std::string& error);
  // I/O thread: logs a failed connection attempt and tries again after the pause.
  void retry_later(const std::string& error);
  void stop_reconnecting() { reconnect_timer_.stop(); }

  // Whether a command other than the sender's waits for its answer; `sender_waits`: the sender's
  // own command is among the waiting ones.
  bool others_waiting(bool sender_waits) const;
  // Hands framed packets on and sets the timer for the rest of an unfinished one.
  void deliver_all(const std::vector<Bytes>& packets);
  void stop_frame_timer() { frame_timer_.stop(); }
  void tap(const Bytes& packet, BtsnoopWriter::Direction direction) { tap_(packet, direction); }
  // Takes the port from callers' threads: waits for a write in progress, then runs `close`
  // under the lock with direct writes off, the descriptor gone and the framer emptied.
  template <class Close>
  void close_wire(Close&& close) {
    closing_ = true;
    {
      std::lock_guard lock(wire_mutex_);
      direct_writes_ = false;
      wire_fd_ = -1;
      framer_.reset();
      discard_count_ = 0;
      close();
    }
    closing_ = false;
  }

  WriteQueue& queue_;
  IoThread& io_;
  // Shared with callers' threads. Held for every write (so writes never interleave and the port
  // stays open under them) and for every use of the framer (a flush drops its partial packet).
  std::mutex wire_mutex_;
  HciFramer framer_;
  size_t discard_count_ = 0;    // received bytes the reader drops: they came before a flush
  bool direct_writes_ = false;  // callers may write directly
  int wire_fd_ = -1;            // the open port's descriptor, for writes from callers' threads
  std::atomic<bool> closing_{false};  // a write waiting for room gives up

 private:
  void on_frame_deadline();
  void arm_frame_timer();
  void deliver(const Bytes& packet);

  const CommandRegistry& waiting_;
  PacketHandler on_packet_;
  Tap tap_;
  QTimer frame_timer_;      // I/O thread
  QTimer reconnect_timer_;  // I/O thread
  const double reconnect_interval_s_;
};
