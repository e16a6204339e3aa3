#pragma once
// The thread on which every serial port of the process lives, running a Qt event loop. It works
// whether or not the process has an application object: the shell and the tests have none.
// Work reaches it through a mailbox guarded by a standard mutex and woken through a pipe, so
// thread checkers see every hand-over even though Qt's own locks are invisible to them.
//
// One thread serves all workers and is never torn down: the work on it never blocks, and ending
// a Qt thread races inside Qt in a way thread checkers report, so workers come and go without
// threads coming and going.
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

class QObject;
class IoLoopThread;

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
    auto task = std::make_shared<std::packaged_task<std::invoke_result_t<F>()>>(std::forward<F>(fn));
    auto result = task->get_future();
    post([task] { (*task)(); });
    return result.get();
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
