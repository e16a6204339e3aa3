#include "io_inf/io_thread.h"

#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

// Qt delivers events on an ordinary QThread only when an application object exists. Qt's own
// helper threads use this exported class, whose event loop runs without one; it adds nothing to
// QThread's interface, so declaring it here is enough.
class QDaemonThread : public QThread {
 public:
  explicit QDaemonThread(QObject* parent = nullptr);
  ~QDaemonThread() override;
};

class IoLoopThread final : public QDaemonThread {
 public:
  explicit IoLoopThread(std::function<void()> body) : body_(std::move(body)) {}
  void run_event_loop() { exec(); }

 private:
  void run() override { body_(); }
  std::function<void()> body_;
};

IoThread& IoThread::shared() {
  static IoThread* const thread = new IoThread;  // deliberately never destroyed, see the header
  return *thread;
}

IoThread::IoThread() {
#ifdef Q_OS_UNIX
  if (::pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create the I/O thread's wake pipe");
#endif
  std::promise<void> ready;
  auto started = ready.get_future();
  thread_ = std::make_unique<IoLoopThread>([this, &ready] { run_loop(ready); });
  thread_->start();
  started.get();
}

void IoThread::run_loop(std::promise<void>& ready) {
  thread_id_ = std::this_thread::get_id();
  QObject context;
  context_ = &context;
#ifdef Q_OS_UNIX
  QSocketNotifier notifier(wake_fds_[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &context, [this] { run_pending(); });
#endif
  ready.set_value();
  thread_->run_event_loop();
}

void IoThread::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  if (!wake) return;
#ifdef Q_OS_UNIX
  const char token = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fds_[1], &token, 1);
#else
  QMetaObject::invokeMethod(context_, [this] { run_pending(); }, Qt::QueuedConnection);
#endif
}

void IoThread::run_pending() {
#ifdef Q_OS_UNIX
  // One read is enough: a token is written only while none is pending.
  char sink[64];
  [[maybe_unused]] ssize_t n = ::read(wake_fds_[0], sink, sizeof sink);
#endif
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
    wake_pending_ = false;
  }
  for (auto& task : batch) task();
}
