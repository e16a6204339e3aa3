#pragma once
// The thread on which every serial port of the process lives, running a Qt event loop. It works
// whether or not the process has an application object: the shell and the tests have none.
// Work reaches it through a mailbox guarded by a standard mutex and woken through a pipe, so
// thread checkers see every hand-over even though Qt's own locks are invisible to them.
//
// One thread serves all workers and is never torn down: the work on it never blocks, and ending
// a Qt thread races inside Qt in a way thread checkers report, so workers come and go without
// threads coming and going.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

class QObject;
class IoLoopThread;

// The outcome of one call, on the caller's stack. The thread has let go of it, exception
// included, before the caller wakes: a caught exception is never released on the thread while the
// caller still reads it (its text is shared by reference counts thread checkers cannot see).
template <class R>
class CallOutcome {
 public:
  template <class F>
  void run(F& fn) {
    std::optional<Stored> value;
    std::exception_ptr error;
    try {
      if constexpr (std::is_void_v<R>) fn();
      else value.emplace(fn());
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    error_ = std::move(error);
    done_ = true;
    done_signal_.notify_one();  // under the lock: the caller cannot return before it is sent
  }

  R take() {
    std::unique_lock lock(mutex_);
    done_signal_.wait(lock, [this] { return done_; });
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<R>) return std::move(*value_);
  }

 private:
  struct Nothing {};
  using Stored = std::conditional_t<std::is_void_v<R>, Nothing, R>;

  std::mutex mutex_;
  std::condition_variable done_signal_;
  bool done_ = false;
  std::optional<Stored> value_;
  std::exception_ptr error_;
};

class IoThread {
 public:
  static IoThread& shared();

  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  // Runs `task` on the thread, in posting order.
  void post(std::function<void()> task);

  // Runs `fn` on the thread and waits for it; its result or exception comes back to the caller.
  template <class F>
  std::invoke_result_t<F> call(F&& fn) {
    if (on_thread()) return fn();
    CallOutcome<std::invoke_result_t<F>> outcome;
    post([&outcome, &fn] { outcome.run(fn); });
    return outcome.take();
  }

  bool on_thread() const { return std::this_thread::get_id() == thread_id_; }

 private:
  IoThread();  // returns once the loop runs
  ~IoThread() = default;
  void run_loop(std::promise<void>& ready);
  void run_pending();

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool wake_pending_ = false;
  int wake_fds_[2] = {-1, -1};
  std::thread::id thread_id_;
  QObject* context_ = nullptr;  // lives on the thread; wakes it where pipes cannot
  std::unique_ptr<IoLoopThread> thread_;
};
