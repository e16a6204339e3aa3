#pragma once
// Hooks for unattended runs of a window: run something once the window has painted and the
// event loop has nothing left to do, and report the process's resident memory.
#include <functional>

class QWidget;

namespace guitk {

// Calls `when_idle` on the GUI thread after the window's first paint, once pending events are done.
void when_shown_and_idle(QWidget* window, std::function<void()> when_idle);
// Resident memory of this process in KiB (0 where it cannot be read).
long resident_kib();

}  // namespace guitk
