#include "guitk/window/queued_status.h"

#include <QThread>

namespace guitk {

void QueuedStatus::set_status(const std::string& text) {
  if (QThread::currentThread() == thread()) {
    show_pending();  // what the workers said before comes first
    status_.set(QString::fromStdString(text));
    return;
  }
  std::lock_guard lock(mutex_);
  // One posted call shows everything that arrives before it runs. It is posted under the lock:
  // the window's thread takes the lock before the call's end frees what the post allocated, so
  // thread checkers, which cannot see Qt's own queue, see that hand-over too.
  if (pending_.empty()) QMetaObject::invokeMethod(this, &QueuedStatus::show_pending, Qt::QueuedConnection);
  pending_.push_back(QString::fromStdString(text));
}

void QueuedStatus::show_pending() {
  std::deque<QString> texts;
  {
    std::lock_guard lock(mutex_);
    texts.swap(pending_);
  }
  for (const QString& text : texts) status_.set(text);
}

}  // namespace guitk
