#include "guitk/queued_status.h"

#include <QThread>

namespace guitk {

void QueuedStatus::set_status(const std::string& text) {
  if (QThread::currentThread() == thread()) {
    show_pending();  // what the workers said before comes first
    status_.set(QString::fromStdString(text));
    return;
  }
  bool post = false;
  {
    std::lock_guard lock(mutex_);
    post = pending_.empty();  // one posted call shows everything that arrives before it runs
    pending_.push_back(QString::fromStdString(text));
  }
  if (post) QMetaObject::invokeMethod(this, &QueuedStatus::show_pending, Qt::QueuedConnection);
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
