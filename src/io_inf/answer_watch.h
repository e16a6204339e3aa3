#pragma once
// How a caller waits for its answer. Putting a thread to sleep and waking it on a processor that
// went idle costs tens of microseconds on these machines: as much as a whole exchange on a fast
// link, a tenth of one on a paced UART. So a caller whose command is the only one waiting
// watches the answer's flag until a little past the moment answers usually come, yielding
// between looks so that a thread needing the processor gets it; only then does it sleep. With
// several waiting, or when answers usually take longer than watching is worth (a slow UART, a
// network, a slow command), it sleeps at once.
#include <atomic>
#include <chrono>
#include <cstdint>

class DoneEvent;

class AnswerWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // Waits for `done` until `deadline`; true when it was set. `alone`: the caller's command is
  // the only one waiting, so an answer that comes is its own and its time says how long this
  // link takes.
  bool await(const DoneEvent& done, Clock::time_point sent, Clock::time_point deadline, bool alone);

 private:
  // The usual time from a lone command's write to its answer, zero before the first.
  Clock::duration usual_answer_time() const { return Clock::duration(usual_ns_.load(std::memory_order_relaxed)); }
  void learn(Clock::duration answer_time);

  std::atomic<int64_t> usual_ns_{0};
};
