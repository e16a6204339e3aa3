#pragma once
// A picture of a finished channel sweep for the documentation: the whole band swept against the
// virtual golden unit on the simulated air, with the window's "Sweep" tab shown.
#include <QString>

namespace guitk {

class GuiTk;

// Saves sweep.png into `directory` (over the empty tab's picture), printing one "saved" or
// "could not save" line. Needs the virtual chip's port open and its golden unit offered.
void save_sweep_screenshot(GuiTk& gui, const QString& directory);

}  // namespace guitk
