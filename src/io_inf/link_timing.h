#pragma once
// Conversions between the transport's waits in seconds, the framer's clock and Qt timers.
#include <algorithm>
#include <chrono>

#include "io_inf/hci_framer.h"

inline HciFramer::Clock::duration to_duration(double seconds) {
  return std::chrono::duration_cast<HciFramer::Clock::duration>(std::chrono::duration<double>(seconds));
}

inline std::chrono::milliseconds to_timer_ms(HciFramer::Clock::duration wait) {
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(wait), std::chrono::milliseconds(0));
}
