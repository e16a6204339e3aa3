#pragma once
// A command that got no answer over a network link has an unknown outcome: the server may hold it
// and hand it to the chip later, and nothing on our side can withdraw it. So the chip is brought
// to a known state before anything else goes out: once a barrier round trip shows that nothing
// older can still arrive, a procedure ends any test and the carrier. Callers wait for that
// meanwhile; the restorer's own exchanges pass.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

class ChipRestore {
 public:
  using Clock = std::chrono::steady_clock;
  // A round trip no older answer can overtake; true once answered. Never past `deadline`.
  using Barrier = std::function<bool(Clock::time_point deadline)>;
  // Ends any test and the carrier with the chip's own exchanges.
  using Procedure = std::function<void()>;

  // `ended`: stopped for good when the transport's waits end.
  ChipRestore(Barrier barrier, Procedure fallback, std::stop_token ended);
  ~ChipRestore();
  ChipRestore(const ChipRestore&) = delete;
  ChipRestore& operator=(const ChipRestore&) = delete;

  // Replaces the fallback procedure (the engine knows the chip family's reset sequence). An empty
  // procedure restores the fallback; returns only once no procedure runs.
  void set_procedure(Procedure procedure);
  // A command went unanswered; each barrier waits at most `patience`.
  void due(Clock::duration patience);
  // True while the chip's state is unknown.
  bool pending() const;
  // Waits until the chip's state is known, at most until `deadline`, never past a stop. The
  // restorer's own thread never waits.
  bool await_known(Clock::time_point deadline, std::stop_token stop);
  // Ends the restorer; what is due stays undone.
  void stop();

 private:
  void run(std::stop_token stop);
  bool barrier_until_answered(std::stop_token stop);

  Barrier barrier_;
  Procedure fallback_;
  std::stop_token ended_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  uint64_t due_ = 0;     // unanswered commands so far
  uint64_t served_ = 0;  // of those, the ones a finished procedure came after
  Clock::duration patience_{};
  std::mutex procedure_mutex_;  // held while the procedure runs and while it is replaced
  Procedure procedure_;
  std::jthread thread_;  // started with the first due
};
