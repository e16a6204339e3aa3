#pragma once
// Names, texts and sizes the window's tabs share.
#include <map>
#include <string>

#include "app_cmds/app_shell.h"
#include "chip_test/chip_test_runner.h"
#include "io_inf/hci_uart_worker.h"
#include "ui_res/version.h"

namespace guitk {

inline constexpr const char* UI_TITLE = "Quorvel Sondel";
inline constexpr const char* UI_ICON = "sondel.ico";
inline constexpr const char* UI_LOGO = "quorvel-logo.png";
inline const std::string UI_VERSION = std::string("Utility Version: ") + TOOL_VERSION;
inline constexpr const char* INI_FILE = "QuorvelSondel.ini";
inline constexpr int w = 550;
inline constexpr int h = 500;
inline constexpr const char* BTN_TEXT_READ_RSSI = "Read RSSI";
inline constexpr const char* BTN_TEXT_READ_OFFSET = "Read Freq. Offset";
inline constexpr const char* STR_RES_NA = "Result N/A";

inline const std::map<std::string, std::string> CHIP_TEST_DICT = {
    {"memory_test", "Memory Test"}, {"io_test", "IO Test"},         {"mcu_test", "MCU Test"},
    {"power_test", "Power/RF Test"}, {"get_ate_tag", "Get ATE Tag"},
};
inline const std::map<std::string, std::string> MEM_TEST_DICT = {
    {"sram_test", "sram"}, {"rram_test", "rram"}, {"flash_test", "flash"}};

// Engineering mode: the entry sets it before `mainloop`, which then adds the register tab.
inline bool QUORVEL_ENG_MODE = false;

// Every wait the window causes, injectable so tests can shrink them.
struct GuiTimings {
  TransportTimings transport;
  app_cmds::EngineTimings engine;
  double reset_unsync_wait_s = 1.0;  // Radio Test Reset on TIBRO_1X, before unsync mode goes off
  chip_test::ChipTestTimings chip_test;  // the chip test cycle's fixed waits
  double status_message_s = 5.0;         // how long a message stays in the window's status bar
};

}  // namespace guitk
