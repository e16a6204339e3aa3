#include "guitk/window/responsive_wait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cmath>

namespace guitk {

bool wait_responsively(const std::function<bool()>& ended, double timeout_s) {
  const auto timeout_ms = static_cast<qint64>(std::llround(timeout_s * 1000));
  QElapsedTimer clock;
  clock.start();
  QTimer tick;  // wakes the loop below to look again when nothing else happens
  tick.start(RESPONSIVE_WAIT_POLL_MS);
  // Events are handled here without entering a new event loop, so a quit of the application
  // neither ends the wait early nor is swallowed by it.
  QEventLoop loop;
  while (!ended() && clock.elapsed() < timeout_ms) loop.processEvents(QEventLoop::WaitForMoreEvents);
  return ended();
}

}  // namespace guitk
