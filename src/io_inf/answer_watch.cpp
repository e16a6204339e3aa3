#include "io_inf/answer_watch.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "co_hci/hci_command.h"

namespace {

using namespace std::chrono_literals;
using Clock = AnswerWatch::Clock;

// How long past the usual moment a caller keeps watching.
constexpr Clock::duration WATCH_PAST_USUAL = 100us;
// Past this, watching would hold a processor for long stretches to save a small part of the wait.
// A register read at 460800 baud takes half of it; one at 115200 baud is past it.
constexpr Clock::duration LONGEST_WATCHED_WAIT = 2ms;
constexpr int64_t SMOOTHING = 8;  // a new answer time moves the usual one by an eighth

bool watch_until(const DoneEvent& done, Clock::time_point until) {
  while (!done.is_set()) {
    if (Clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

// Callers of every link in the process watching at once (a line's slots each have their own).
// Beyond one processor fewer than the machine has, watchers would take the processors that the
// I/O thread and the chips need to answer them; the others sleep.
class WatchSeat {
 public:
  WatchSeat() {
    static const int seats = std::max(1, int(std::thread::hardware_concurrency()) - 1);
    taken_ = watchers_.fetch_add(1, std::memory_order_relaxed) < seats;
    if (!taken_) watchers_.fetch_sub(1, std::memory_order_relaxed);
  }
  ~WatchSeat() {
    if (taken_) watchers_.fetch_sub(1, std::memory_order_relaxed);
  }
  WatchSeat(const WatchSeat&) = delete;
  WatchSeat& operator=(const WatchSeat&) = delete;
  explicit operator bool() const { return taken_; }

 private:
  static inline std::atomic<int> watchers_{0};
  bool taken_;
};

}  // namespace

bool AnswerWatch::await(const DoneEvent& done, Clock::time_point sent, Clock::time_point deadline, bool alone) {
  const Clock::duration usual = usual_answer_time();
  bool set = false;
  if (alone && usual <= LONGEST_WATCHED_WAIT) {
    const WatchSeat seat;
    set = seat && watch_until(done, std::min(sent + usual + WATCH_PAST_USUAL, deadline));
  }
  if (!set) set = done.is_set() || done.wait(deadline - Clock::now());
  if (set && alone) learn(Clock::now() - sent);
  return set;
}

void AnswerWatch::learn(Clock::duration answer_time) {
  // One slow command must not keep the watch off for long for the quick ones after it.
  const Clock::duration counted = std::min(answer_time, LONGEST_WATCHED_WAIT + WATCH_PAST_USUAL);
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(counted).count();
  const int64_t usual = usual_ns_.load(std::memory_order_relaxed);
  usual_ns_.store(usual == 0 ? ns : usual + (ns - usual) / SMOOTHING, std::memory_order_relaxed);
}
