#pragma once
// The serial transport: owns the port to the chip, writes queued packets, frames incoming HCI
// events and offers each to every waiting command object, reconnects after a lost port.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "co_hci/hci_command.h"

// Every wait of the transport, injectable so tests can shrink them.
struct TransportTimings {
  double read_timeout_s = 3.0;        // port opened by the constructor
  double reopen_read_timeout_s = 7.0; // port reopened by a reconnection
  double reconnect_interval_s = 5.0;  // pause after a failed connect and after a read failure
  double open_settle_s = 0.1;         // pause after the constructor opens the port
};

class BtsnoopWriter;

class HciUartWorker {
 public:
  // Opens the port; throws SerialError when it cannot be opened (no worker exists then).
  HciUartWorker(const std::string& port, int baud = 115200, bool cts_rts = true,
                TransportTimings timings = {});
  ~HciUartWorker();
  HciUartWorker(const HciUartWorker&) = delete;
  HciUartWorker& operator=(const HciUartWorker&) = delete;

  void start();
  void send_packet(const Bytes& packet);
  // Sends the command and waits for its answer. While another command with the same opcode
  // waits for its answer, it first waits its turn; that wait counts against the first
  // attempt's time-out, and a command that gets no turn in time is never written. When an
  // earlier caller of the opcode gave up and its answer may still come, a barrier goes first (a
  // round trip of another opcode: the chip answers in order); the command goes out once that is
  // answered, with its whole time-out ahead, and never while the answer may still come. Over a
  // network link a command that went unanswered has an unknown outcome (HciOutcomeUnknown, no
  // retry): the server may still hand it to the chip, so nothing else goes out until the chip
  // is in a known state again (see set_chip_restore). Throws HciTimeoutError after the last
  // attempt, and at once once the waits are ended; HciInvalidArgument for a null object or a
  // negative max_retries; passes pack_cmd failures on unchanged.
  void execute_hci_task(HciCommand* cmd_obj, double timeout = 5.0, int max_retries = 3,
                        double retry_delay = 5.0);
  bool com_is_open() const;
  // True from a network command with an unknown outcome until the chip is in a known state.
  bool chip_state_unknown() const;
  // How the chip is brought to a known state, on the transport's own thread, once a barrier shows
  // that nothing older can still reach it: the procedure's exchanges go out, everyone else's wait.
  // Without one (or after an empty one), any LE test is ended and the chip reset. Returns once
  // no procedure runs, so an owner may go after an empty one.
  void set_chip_restore(std::function<void()> procedure);
  // How often the open port was lost since it was first opened; each loss counts once.
  uint64_t links_lost() const;
  // Discards both port buffers and any partly framed packet; nothing to do on a closed port.
  void reset_buffers();
  // Ends every wait for good: callers waiting for their turn or their answer wake at once with
  // a time-out error naming `reason`; later commands are still handed to the port, but their
  // callers get the same error at once instead of waiting. For a window that closes: a stop
  // still reaches a live chip, and no thread waits out a time-out on a silent one.
  void end_waits(const std::string& reason);
  // True once end_waits or close_conn ran: no exchange can succeed any more.
  bool waits_ended() const;
  // Ends every wait, then closes the port for good: nothing is written afterwards.
  void close_conn();
  // Raw write outside the queue: the caller waits until the bytes are handed to the port, and
  // they never interleave with a queued write. Serial errors reach the caller as SerialError.
  void write_cmd(const Bytes& cmd);

  // Every packet sent and received also goes to this capture (may be null).
  void set_btsnoop(std::shared_ptr<BtsnoopWriter> writer);

  const std::string& port_name() const;
  int baudrate() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
