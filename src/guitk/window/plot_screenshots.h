#pragma once
// Pictures of the plot windows for the documentation: with the virtual chip's port open, a few
// calibrations answered from the chip's meter, both live plots polling for a moment, and a
// channel statistics plot.
#include <QString>

namespace guitk {

class GuiTk;

// Saves rssi_plot.png, freq_offset_plot.png and cal_plot.png into `directory`, printing one
// "saved" or "could not save" line for each, and closes the plot windows again.
void save_plot_screenshots(GuiTk& gui, const QString& directory);

}  // namespace guitk
