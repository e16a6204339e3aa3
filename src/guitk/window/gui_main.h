#pragma once
// The window's entry: builds the application and the main window and runs it.
#include <string>
#include <vector>

// The entry's view of the window, kept outside the window's namespace like `main` itself.
struct GuiLaunch {
  std::string chip_test_xml;
  bool eng_mode = false;
  bool sim = false;              // start the virtual chip in-process; its port heads the port list
  std::string sim_link_path;     // the virtual chip's port path; empty: a fresh temporary path
  int sim_count = 0;             // --sim N: a virtual line of N chips, one per slot
  std::vector<std::string> slot_ports;  // the chip test's slots' ports (--slots, --port)
};

int run_gui(int& argc, char** argv, const GuiLaunch& launch);

namespace chipsim {
class VirtualChip;
}

namespace guitk {

class GuiTk;
// Lets the window follow the in-process virtual chip: its crystal trim follows the platform
// choice and the calibration pop-up shows its meter reading.
void attach_virtual_chip(GuiTk& gui, chipsim::VirtualChip& chip);

// Environment variables for unattended runs (documentation and benchmarks):
//   SONDEL_GUI_SCREENSHOTS=<dir>  save one PNG of each tab into <dir>, then close the window
//   SONDEL_GUI_IDLE_REPORT=1      print "sondel-gui-idle rss_kb=<n>" once shown and idle, then close
inline constexpr const char* ENV_SCREENSHOTS = "SONDEL_GUI_SCREENSHOTS";
inline constexpr const char* ENV_IDLE_REPORT = "SONDEL_GUI_IDLE_REPORT";
//   SONDEL_GUI_LINE_SCREENSHOT=<png>  with several slots: "Start all", then save the Chip Test
//                                     page once every slot is idle again, and close
inline constexpr const char* ENV_LINE_SCREENSHOT = "SONDEL_GUI_LINE_SCREENSHOT";

}  // namespace guitk
