/*
 * Restores the chip on a thread started by the first due. due counts an unanswered command and
 * wakes the thread, which repeats barriers until one is answered. The thread then runs the set
 * procedure or the fallback, and marks the count served only if no new due arrived meanwhile.
 * Callers block in await_known until served catches up with due, while the thread-local marker
 * lets the restorer's own exchanges through. mutex_ guards the counters and the patience, and
 * procedure_mutex_ guards the procedure.
 */
#include "io_inf/chip_restore.h"

#include "utility/dbg_print.h"

namespace {

// The restorer's thread: its own exchanges must not wait for itself.
thread_local const ChipRestore* restoring = nullptr;

}  // namespace

ChipRestore::ChipRestore(Barrier barrier, Procedure fallback, std::stop_token ended)
    : barrier_(std::move(barrier)), fallback_(std::move(fallback)), ended_(std::move(ended)) {}

ChipRestore::~ChipRestore() { stop(); }

void ChipRestore::set_procedure(Procedure procedure) {
  std::lock_guard lock(procedure_mutex_);
  procedure_ = std::move(procedure);
}

void ChipRestore::due(Clock::duration patience) {
  std::lock_guard lock(mutex_);
  ++due_;
  patience_ = patience;
  // Its lines are named as the caller's, a line's slot for instance.
  if (!thread_.joinable())
    thread_ = std::jthread([this, prefix = dbg::ThreadContext::current()](std::stop_token stop) {
      const dbg::ThreadContext named(prefix);
      run(stop);
    });
  changed_.notify_all();
}

bool ChipRestore::pending() const {
  std::lock_guard lock(mutex_);
  return served_ != due_;
}

bool ChipRestore::await_known(Clock::time_point deadline, std::stop_token stop) {
  // Inside the procedure, this thread's own exchanges would otherwise wait for the very
  // restoration they belong to and never finish.
  if (restoring == this) return true;
  std::unique_lock lock(mutex_);
  // False when the deadline passes or a stop is requested before the counters meet.
  return changed_.wait_until(lock, stop, deadline, [this] { return served_ == due_; });
}

void ChipRestore::stop() {
  std::jthread thread;
  {
    std::lock_guard lock(mutex_);
    // The thread is joined outside the lock: run takes mutex_ on each pass, so joining while
    // holding it could deadlock.
    thread = std::move(thread_);
  }
  if (thread.joinable()) {
    thread.request_stop();
    thread.join();
  }
}

bool ChipRestore::barrier_until_answered(std::stop_token stop) {
  while (!stop.stop_requested() && !ended_.stop_requested()) {
    Clock::duration patience;
    {
      std::lock_guard lock(mutex_);
      patience = patience_;
    }
    // Patience is reread on each try, so the value given by a later due applies to the next
    // barrier.
    if (barrier_(Clock::now() + patience)) return true;
  }
  return false;
}

void ChipRestore::run(std::stop_token stop) {
  restoring = this;
  std::stop_callback wake_on_end(ended_, [this] {
    std::lock_guard lock(mutex_);  // a waiter between its check and its sleep still hears it
    changed_.notify_all();
  });
  while (true) {
    uint64_t serving = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, stop, [this] { return served_ != due_ || ended_.stop_requested(); });
      if (stop.stop_requested() || ended_.stop_requested()) return;
      // This round covers every due counted so far; any later one makes due_ differ from serving
      // afterwards.
      serving = due_;
    }
    dbg_print(DbgLevel::WARN, "The chip's state is unknown: a command got no answer in time and may still reach "
                              "the chip; nothing else is sent until it answers again");
    if (!barrier_until_answered(stop)) return;
    {
      std::lock_guard lock(procedure_mutex_);
      (procedure_ ? procedure_ : fallback_)();
    }
    // With due_ at 1 the round serves 1; if the procedure's own command goes unanswered, due_
    // becomes 2, the check below fails and the next pass serves 2.
    std::lock_guard lock(mutex_);
    // An exchange of the procedure that went unanswered is due again: the loop starts over.
    if (due_ != serving) continue;
    served_ = serving;
    changed_.notify_all();
    dbg_print(DbgLevel::INFO, "The chip is in a known state again: any test and the carrier were ended");
  }
}
