#pragma once
// The window's own top-level windows as assistive tools (and window tests) should see them: the
// calibration pop-up as a dialog and each plot window as a frame, both named by their titles.
// Plain widgets with a window flag would otherwise show as nameless client areas.

namespace guitk {

// Once per process; later calls do nothing.
void expose_windows_to_accessibility();

}  // namespace guitk
