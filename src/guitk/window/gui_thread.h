#pragma once
// Widget changes asked for from any thread: run at once on the widget's own thread, otherwise
// posted to it, so a worker never touches a widget.
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <utility>

namespace guitk {

template <typename Change>
void on_gui_thread(QObject* owner, Change change) {
  if (QThread::currentThread() == owner->thread()) change();
  else QMetaObject::invokeMethod(owner, std::move(change), Qt::QueuedConnection);
}

}  // namespace guitk
