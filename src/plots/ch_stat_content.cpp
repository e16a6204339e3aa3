/*
 * Turns the channel calibration readings into what the statistics plot draws, with no widget code:
 * one mark for each of the BLE_CHANNELS channels, labelled and turned when its offset is non-zero,
 * a window title for the channel `ch` names, and one step entry per trim bit plus the final check.
 */
#include "plots/ch_stat_content.h"

#include <algorithm>

#include "ui_res/number_text.h"

namespace plots {

namespace {

constexpr double DOWNWARD_CCW = -90;  // a positive offset's text runs down toward the zero line
constexpr double UPWARD_CCW = 90;
constexpr int CAP_HEX_DIGITS = 2;

std::string cap_hex(int64_t cap) { return hex_upper(static_cast<uint64_t>(cap), CAP_HEX_DIGITS); }

}  // namespace

int step_entries_for(ChipFamily family) { return xtal_cap_trim_bits(family) + 1; }

ChannelStatContent channel_stat_content(int ch, const ChannelValues& nop, const ChannelValues& phy,
                                        const StepValues& iteration_cap, const StepValues& iteration_delta,
                                        ChipFamily family) {
  ChannelStatContent content;
  for (int x = 0; x < BLE_CHANNELS; ++x) {
    // A channel counts as calibrated only by its offset (`nop`); its cap (`phy`) is carried along
    // without being checked.
    ChannelMark mark{x, nop[x], phy[x], nop[x] != 0, {}, 0};
    if (mark.calibrated) {
      mark.text = "offset=" + std::to_string(nop[x]) + "(ch=" + std::to_string(x) + " Cap.=0x" + cap_hex(phy[x]) + ")";
      mark.rotation_ccw = nop[x] > 0 ? DOWNWARD_CCW : UPWARD_CCW;
    }
    content.channels.push_back(mark);
  }
  // Clamped only for indexing: ch=45 gives the title "Ch=45" but shows channel 39's offset and
  // cap.
  const int shown = std::clamp(ch, 0, BLE_CHANNELS - 1);
  content.window_title = "Result: Update Ch=" + std::to_string(ch) + ",Offset=" + std::to_string(nop[shown]) +
                         ",Cap.=0x" + cap_hex(phy[shown]);
  const int steps = step_entries_for(family);
  for (int x = 0; x < steps; ++x)
    content.steps.push_back({x, iteration_cap[x], iteration_delta[x], "Cap.=0x" + cap_hex(iteration_cap[x]) + ")",
                             "Offset=" + std::to_string(iteration_delta[x]) + ")"});
  return content;
}

}  // namespace plots
