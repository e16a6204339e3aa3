#include "io_inf/hci_uart_worker.h"

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "co_hci/co_opcodes.h"
#include "co_hci/hci_errors.h"
#include "co_hci/hci_pkt.h"
#include "io_inf/answer_watch.h"
#include "io_inf/btsnoop_writer.h"
#include "io_inf/chip_restore.h"
#include "io_inf/command_registry.h"
#include "co_hci/hex_text.h"
#include "io_inf/io_thread.h"
#include "io_inf/late_answers.h"
#include "io_inf/opcode_turns.h"
#include "io_inf/port_address.h"
#include "io_inf/port_link.h"
#include "io_inf/write_queue.h"
#include "utility/dbg_print.h"
#include "utility/wait_deadline.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string opcode_text(uint16_t opcode) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", opcode);
  return text;
}

void pause(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Holds what a caller took for one exchange and gives it back on every way out: the object's
// registration goes before the opcode's turn, so the next caller with that opcode never sees it.
class ExchangeScope {
 public:
  ExchangeScope(OpcodeTurns& turns, LateAnswers& late, CommandRegistry& registry, HciCommand& command)
      : turns_(turns), late_(late), registry_(registry), command_(command) {}
  ~ExchangeScope() {
    if (registered_) registry_.remove(&command_);
    // Before the turn passes on: the next caller must know that this answer may still come.
    if (registered_ && !answered_) late_.given_up(command_.opcode);
    if (turn_held_) turns_.release(command_.opcode);
  }
  ExchangeScope(const ExchangeScope&) = delete;
  ExchangeScope& operator=(const ExchangeScope&) = delete;

  bool take_turn(Clock::time_point deadline, std::stop_token stop) {
    turn_held_ = turns_.acquire(command_.opcode, deadline, std::move(stop));
    return turn_held_;
  }
  void register_command() {
    registry_.add(&command_);
    registered_ = true;
  }
  void answered() { answered_ = true; }

 private:
  OpcodeTurns& turns_;
  LateAnswers& late_;
  CommandRegistry& registry_;
  HciCommand& command_;
  bool turn_held_ = false;
  bool registered_ = false;
  bool answered_ = false;
};

}  // namespace

struct HciUartWorker::Impl {
  explicit Impl(LinkSettings link_settings) : settings(std::move(link_settings)) {
    link = io.call([this] {
      return make_port_link(
          settings, queue, registry, io, [this](const Bytes& packet) { on_packet(packet); },
          [this](const Bytes& packet, BtsnoopWriter::Direction direction) { on_tap(packet, direction); });
    });
    // A lost serial port carries nothing that was in flight; a network server may still hold a
    // command and answer it on the next connection, so there an owed answer stays owed.
    if (!network) link->set_loss_listener([this] { late.link_lost(); });
  }

  ~Impl() {
    end_waits("the port was closed");
    restore.stop();  // it uses the link
    // Qt objects must go on the thread they live on.
    io.call([this] { link.reset(); });
  }

  void on_packet(const Bytes& packet) {
    dbg_print(DbgLevel::INFO, "[RX] " + hex_compact(packet));
    if (!late.received(packet)) {
      dbg_print(DbgLevel::WARN, "Dropped late answer " + hex_compact(packet) + ": its caller gave up waiting");
      return;
    }
    registry.offer(packet);
  }

  void on_tap(const Bytes& packet, BtsnoopWriter::Direction direction) {
    if (direction == BtsnoopWriter::Direction::SENT) late.written(packet);
    std::shared_ptr<BtsnoopWriter> writer;
    {
      std::lock_guard lock(capture_mutex);
      writer = capture;
    }
    if (writer) writer->record(packet, direction);
  }

  enum class Wait { ANSWERED, TIMED_OUT, ENDED };

  // Ending the waits sets the events of every registered command, so a caller that wakes to
  // find the waits ended did not get an answer it may trust.
  Wait await_answer(const DoneEvent& done, Clock::time_point deadline) {
    if (waits_ended()) return Wait::ENDED;
    const bool set = watch.await(done, Clock::now(), deadline, registry.size() == 1);
    if (waits_ended()) return Wait::ENDED;
    return set ? Wait::ANSWERED : Wait::TIMED_OUT;
  }

  // Sleeps between attempts; false when the waits ended meanwhile.
  bool pause_unless_ended(double seconds) {
    if (!(seconds > 0)) return !waits_ended();
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_until(lock, waits_end.get_token(), deadline_after(seconds), [] { return false; });
    return !waits_ended();
  }

  bool waits_ended() const { return waits_end.stop_requested(); }

  void end_waits(const std::string& reason) {
    {
      std::lock_guard lock(end_mutex);
      if (!end_reason.empty()) return;
      end_reason = reason;
    }
    waits_end.request_stop();  // before the wake: a caller registering now sees it
    registry.wake_all();
  }

  [[noreturn]] void throw_wait_ended() {
    std::lock_guard lock(end_mutex);
    throw HciTimeoutError("HCI task ended without an answer: " + end_reason);
  }

  // After the waits ended: the command still goes out, and its caller learns at once that
  // nobody waits for the answer.
  [[noreturn]] void send_unwaited(const HciCommand& command, int total) {
    const Bytes packet = command.pack_cmd();
    dbg_print(DbgLevel::INFO, "Sent HCI command, attempt 1/" + std::to_string(total));
    send(packet);
    throw_wait_ended();
  }

  // Queues the packet, or writes it at once when nothing waits before it. Gives the ticket under
  // which a queued packet can be withdrawn.
  uint64_t send(const Bytes& packet) {
    if (closed || link->write_direct(packet)) return WriteQueue::NO_TICKET;  // nothing goes out after a close
    const uint64_t ticket = ++last_ticket;
    queue.push(packet, ticket);
    io.post([this] {
      const dbg::ThreadContext named(settings.log_prefix);
      link->drain();
    });
    return ticket;
  }

  // A caller that stopped waiting must not have its command written later: a reconnection would
  // otherwise send it long after the caller reported the failure.
  // True when the command was still unsent.
  bool withdraw(uint64_t ticket) {
    const std::optional<Bytes> dropped = queue.withdraw(ticket);
    if (dropped)
      dbg_print(DbgLevel::WARN, "Dropped unsent HCI command " + hex_compact(*dropped) + ": no caller waits for it");
    return dropped.has_value();
  }

  // One exchange of `command` with none of a caller's checks; true when it was answered before
  // `deadline`. Its answer may be owed already: the chip answers in order, so an owed one comes
  // first and is dropped, and a swallowed one costs this exchange, never a wrong value.
  // `changes_the_chip`: unanswered, it leaves the chip's state unknown (a barrier's does not).
  bool round_trip(HciCommand& command, Clock::time_point deadline, bool changes_the_chip) {
    ExchangeScope scope(turns, late, registry, command);
    if (!scope.take_turn(deadline, waits_end.get_token())) return false;
    scope.register_command();
    command.done_event.clear();
    const uint64_t ticket = send(command.pack_cmd());
    const Wait wait = await_answer(command.done_event, deadline);
    if (wait == Wait::ANSWERED) {
      scope.answered();
      return true;
    }
    if (!withdraw(ticket) && wait == Wait::TIMED_OUT && changes_the_chip) unanswered();
    return false;
  }

  static constexpr uint16_t NO_OWED_OPCODE = 0;
  // A round trip of an opcode other than `owed_opcode`: once it is answered, every answer to a
  // command written before it has come or never will.
  // An opcode that owes nothing is preferred: an answer with an owed opcode is taken for the
  // oldest owed one, so one the chip swallowed (or a server's purge dropped) would have every
  // later barrier of that opcode taken for an older one. Failing that, the two take turns.
  bool barrier(uint16_t owed_opcode, Clock::time_point deadline) {
    HciReadVersion version;
    HciGetAteTag tag;
    std::vector<HciCommand*> usable;
    for (HciCommand* command : {static_cast<HciCommand*>(&version), static_cast<HciCommand*>(&tag)})
      if (command->opcode != owed_opcode) usable.push_back(command);
    const auto owes_nothing = std::find_if(usable.begin(), usable.end(), [this](HciCommand* command) {
      return !late.owed(command->opcode);
    });
    HciCommand* chosen = owes_nothing != usable.end() ? *owes_nothing : usable[barriers_sent++ % usable.size()];
    return round_trip(*chosen, deadline, false);
  }

  // Before a command whose opcode still owes an answer: barriers until none is owed, within the
  // caller's deadline. Paid only after a time-out.
  bool settle_owed(uint16_t opcode, Clock::time_point deadline) {
    while (late.owed(opcode)) {
      if (waits_ended() || Clock::now() >= deadline) return false;
      dbg_print(DbgLevel::INFO, "An answer with opcode " + opcode_text(opcode) +
                                    " is still owed to a caller that gave up: a barrier goes first");
      barrier(opcode, deadline);
    }
    return true;
  }

  // A written command went without an answer. Over a network the server may still hand it to the
  // chip, so the chip is brought to a known state before anything else goes out.
  void unanswered() {
    if (network) restore.due(Clock::duration(patience_ticks.load()));
  }

  // Without the engine: ends any LE test and resets the chip, which ends the carrier too.
  void end_tests_and_carrier() {
    HciLeTestEnd test_end;
    HciReset reset;
    for (HciCommand* command : {static_cast<HciCommand*>(&test_end), static_cast<HciCommand*>(&reset)})
      if (!round_trip(*command, Clock::now() + Clock::duration(patience_ticks.load()), true)) return;
  }

  template <class F>
  auto on_link(F&& fn) {
    return io.call([this, &fn] {
      const dbg::ThreadContext named(settings.log_prefix);
      return fn(*link);
    });
  }

  const LinkSettings settings;
  // A network server may hold a command whose caller gave up and hand it to the chip later.
  const bool network = is_network_port(settings.port_name);
  CommandRegistry registry;
  WriteQueue queue;
  OpcodeTurns turns;
  LateAnswers late;
  std::stop_source waits_end;  // stopped for good by end_waits
  std::mutex end_mutex;
  std::string end_reason;  // under end_mutex; set once
  std::atomic<bool> closed{false};  // by the user, for good
  std::mutex capture_mutex;
  std::shared_ptr<BtsnoopWriter> capture;
  std::atomic<uint64_t> last_ticket{WriteQueue::NO_TICKET};
  std::atomic<uint64_t> barriers_sent{0};  // of opcodes that owe answers
  // The time-out of the last caller that went unanswered: the chip's restore waits as long.
  std::atomic<Clock::rep> patience_ticks{std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(3)).count()};
  AnswerWatch watch;
  IoThread& io = IoThread::shared();
  std::unique_ptr<PortLink> link;  // lives on `io`; its direct writes take any thread
  ChipRestore restore{[this](Clock::time_point deadline) { return barrier(NO_OWED_OPCODE, deadline); },
                      [this] { end_tests_and_carrier(); }, waits_end.get_token()};
};

HciUartWorker::HciUartWorker(const std::string& port, int baud, bool cts_rts, TransportTimings timings)
    : impl_(std::make_unique<Impl>(LinkSettings{port, baud, cts_rts, timings, dbg::ThreadContext::current()})) {
  impl_->on_link([](PortLink& link) { link.open_first(); });
  impl_->link->await_open();
  pause(timings.open_settle_s);
  impl_->on_link([](PortLink& link) { link.settle(); });
}

HciUartWorker::~HciUartWorker() = default;

void HciUartWorker::start() {
  impl_->on_link([](PortLink& link) { link.start(); });
  dbg_print(DbgLevel::INFO, "HCI UART tool started.");
}

void HciUartWorker::send_packet(const Bytes& packet) { impl_->send(packet); }


void HciUartWorker::execute_hci_task(HciCommand* cmd_obj, double timeout, int max_retries,
                                     double retry_delay) {
  if (!cmd_obj) throw HciInvalidArgument("Command object must implement pack_cmd() and handle_response()");
  // A negative count would leave no attempt at all, and nothing to name in the time-out error.
  if (max_retries < 0) throw HciInvalidArgument("max_retries must be 0 or more, got " + std::to_string(max_retries));
  Impl& impl = *impl_;
  const int total = max_retries + 1;
  const std::string timed_out = "HCI task timed out for attempt " + std::to_string(total);
  const auto no_turn = [&](const std::string& why) {
    if (impl.waits_ended()) impl.throw_wait_ended();
    dbg_print(DbgLevel::WARN, "No turn for attempt 1: " + why);
    throw HciTimeoutError(timed_out);
  };
  cmd_obj->done_event.clear();
  if (impl.waits_ended()) impl.send_unwaited(*cmd_obj, total);

  // The first attempt's time-out runs from here: waiting for the turn is part of it.
  Clock::time_point first_deadline = deadline_after(timeout);
  if (!impl.restore.await_known(first_deadline, impl.waits_end.get_token()))
    no_turn("the chip is not yet back in a known state after a command with an unknown outcome");
  ExchangeScope scope(impl.turns, impl.late, impl.registry, *cmd_obj);
  if (!scope.take_turn(first_deadline, impl.waits_end.get_token()))
    no_turn("a command with the same opcode still waits for its answer");
  // An earlier caller of this opcode gave up: its answer may still come, and must not be taken
  // for this one's. The command goes out once that is settled, with its whole time-out ahead.
  if (impl.late.owed(cmd_obj->opcode)) {
    cmd_obj->pack_cmd();  // a command that cannot be packed fails before a barrier goes out
    if (!impl.settle_owed(cmd_obj->opcode, first_deadline))
      no_turn("an answer with its opcode is still owed to a caller that gave up, and the chip answered no barrier");
    first_deadline = deadline_after(timeout);
  }
  // The end came while it stood in line: it was never written and never will be.
  if (impl.waits_ended()) impl.throw_wait_ended();
  scope.register_command();
  for (int attempt = 1; attempt <= total; ++attempt) {
    cmd_obj->done_event.clear();
    const Bytes packet = cmd_obj->pack_cmd();  // a failure passes on unchanged; nothing was sent
    // Logged before the packet goes out, as it was queued: the write may happen right here.
    dbg_print(DbgLevel::INFO, "Sent HCI command, attempt " + std::to_string(attempt) + "/" + std::to_string(total));
    const uint64_t ticket = impl.send(packet);
    const Impl::Wait wait = impl.await_answer(cmd_obj->done_event, attempt == 1 ? first_deadline : deadline_after(timeout));
    if (wait == Impl::Wait::ANSWERED) return scope.answered();
    const bool unsent = impl.withdraw(ticket);
    if (wait == Impl::Wait::ENDED) impl.throw_wait_ended();
    dbg_print(DbgLevel::WARN, "No response for attempt " + std::to_string(attempt));
    if (!unsent && impl.network) {
      impl.patience_ticks = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout)).count();
      impl.unanswered();
      // Nothing can recall it from the server: the chip may still carry it out, and nothing else
      // goes out, a retry neither, before the chip is in a known state again.
      throw HciOutcomeUnknown("HCI task timed out for attempt " + std::to_string(attempt) +
                              " (outcome unknown: the command may still reach the chip)");
    }
    if (attempt < total) {
      dbg_print(DbgLevel::INFO, "Retrying in " + seconds_text(retry_delay) + " seconds");
      if (!impl.pause_unless_ended(retry_delay)) impl.throw_wait_ended();
    }
  }
  throw HciTimeoutError(timed_out);
}

bool HciUartWorker::chip_state_unknown() const { return impl_->restore.pending(); }

void HciUartWorker::set_chip_restore(std::function<void()> procedure) {
  impl_->restore.set_procedure(std::move(procedure));
}

bool HciUartWorker::com_is_open() const { return impl_->link->is_open(); }

uint64_t HciUartWorker::links_lost() const { return impl_->link->links_lost(); }

void HciUartWorker::reset_buffers() {
  impl_->on_link([](PortLink& link) { link.discard_buffers(); });
}

void HciUartWorker::end_waits(const std::string& reason) { impl_->end_waits(reason); }

bool HciUartWorker::waits_ended() const { return impl_->waits_ended(); }

void HciUartWorker::close_conn() {
  impl_->end_waits("the port was closed");
  impl_->closed = true;
  impl_->on_link([](PortLink& link) { link.close_by_user(); });
  impl_->queue.clear();  // what waited for a reconnection will never be written
}

void HciUartWorker::write_cmd(const Bytes& cmd) {
  if (impl_->link->raw_writes_on_any_thread())
    impl_->link->write_raw(cmd);
  else
    impl_->on_link([&cmd](PortLink& link) { link.write_raw(cmd); });
}

void HciUartWorker::set_btsnoop(std::shared_ptr<BtsnoopWriter> writer) {
  std::lock_guard lock(impl_->capture_mutex);
  impl_->capture = std::move(writer);
}

const std::string& HciUartWorker::port_name() const { return impl_->settings.port_name; }

int HciUartWorker::baudrate() const { return impl_->settings.baudrate; }
