#pragma once
// What the channel statistics plot draws, worked out without widgets: a mark per BLE channel,
// the window title, and the entries of the last calibration's steps.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel_hw/co_bt_defines.h"

namespace plots {

inline constexpr int BLE_CHANNELS = 40;
inline constexpr int CAL_STEP_SLOTS = 9;  // eight steps and the final check at most

using ChannelValues = std::array<int64_t, BLE_CHANNELS>;
using StepValues = std::array<int64_t, CAL_STEP_SLOTS>;

struct ChannelMark {
  int channel;
  int64_t offset;
  int64_t cap;
  bool calibrated;       // a non-zero offset: red and labelled; zero: a blue mark on the zero line
  std::string text;      // empty for an uncalibrated channel
  double rotation_ccw;   // degrees, counter-clockwise; -90 runs downward
};

struct StepEntry {
  int step;
  int64_t cap;
  int64_t delta;
  std::string cap_text;
  std::string delta_text;
};

struct ChannelStatContent {
  std::vector<ChannelMark> channels;
  std::string window_title;
  std::vector<StepEntry> steps;
};

// Eight steps and the final check for the families with the 8-bit trim, else five and the check.
int step_entries_for(ChipFamily family);

ChannelStatContent channel_stat_content(int ch, const ChannelValues& nop, const ChannelValues& phy,
                                        const StepValues& iteration_cap, const StepValues& iteration_delta,
                                        ChipFamily family);

}  // namespace plots
