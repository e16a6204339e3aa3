/*
 * Gives unattended runs two probes. The first is a one-shot event filter on a window: on the
 * window's first paint or update request, it removes itself and queues the callback behind the
 * events already pending. The second reads the process's resident memory from /proc/self/status.
 */
#include "guitk/window/startup_probe.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <fstream>
#include <string>

namespace guitk {

namespace {

class FirstPaintWatcher : public QObject {
 public:
  FirstPaintWatcher(QWidget* window, std::function<void()> when_idle)
      : QObject(window), when_idle_(std::move(when_idle)) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest) {
      watched->removeEventFilter(this);
      // A zero timer runs after every event already queued, the paint's own included.
      QTimer::singleShot(0, parent(), [callback = when_idle_] { callback(); });
      deleteLater();
    }
    // Returning false lets the paint go on to the window as usual; the filter only watches.
    return false;
  }

 private:
  std::function<void()> when_idle_;
};

}  // namespace

void when_shown_and_idle(QWidget* window, std::function<void()> when_idle) {
  new FirstPaintWatcher(window, std::move(when_idle));
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    // Skips the rest of any other line, its value and unit included, so the next token read is the
    // next key; a line like "VmRSS: 1234 kB" returns 1234.
    status.ignore(4096, '\n');
  }
  return 0;
}

}  // namespace guitk
