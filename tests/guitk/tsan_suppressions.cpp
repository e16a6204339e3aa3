// ThreadSanitizer reads these when the tests run under it. Qt's raster painter hands large fills
// to its own thread pool and synchronises through Qt's futex-based locks; Qt is not built with
// the sanitizer, so the memory handed over looks raced although the window code never sees it.
// Only allocations made by Qt itself are exempt: a race in our code is still reported.
// One exception: the polling threads build the reading events they post, and the window's
// application-wide event filter reads each event's type; the hand-over is Qt's post queue, behind
// the same futex-based locks, so that one reader is exempt too.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "race:guitk::FocusFollowsMouse::eventFilter\n";
}
