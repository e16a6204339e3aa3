#pragma once
// A background thread that reads one value from the chip, hands it on, waits the polling period
// and starts again, for as long as its plot is open. It never touches widgets: `deliver` posts
// to the GUI thread. Owned by the tab; stopped and joined before the engine or the tab goes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class ReadingPoller {
 public:
  static constexpr int BAD_PERIOD = -1;  // the period entry does not hold a whole number

  enum class End { PLOT_CLOSED, BAD_PERIOD, STOPPED };

  struct Job {
    std::function<std::optional<int64_t>()> read;  // one exchange with the chip; nothing: none was made
    std::function<void(int64_t)> deliver;    // hands the reading to the GUI thread
    std::function<bool()> presenting;        // polling goes on while this holds
    const std::atomic<int>* period_ms = nullptr;  // read anew after every reading
    std::function<void(End)> finished;  // on the polling thread, as it ends
  };

  ReadingPoller() = default;
  ~ReadingPoller() { stop(); }
  ReadingPoller(const ReadingPoller&) = delete;
  ReadingPoller& operator=(const ReadingPoller&) = delete;

  // Joins a thread that has ended (or is ending) before starting the new one.
  void start(Job job);
  // Ends the wait at once; the thread then looks at `presenting` again.
  void wake();
  // Asks the thread to end, wakes it and joins it.
  void stop();
  bool running() const { return running_.load(); }

 private:
  void run(std::stop_token stop, Job job);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::atomic<bool> running_{false};
  std::jthread thread_;
};
