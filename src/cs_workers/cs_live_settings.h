#pragma once
// The tab's values that a running worker reads afresh: each a whole value, written by the
// window's thread and read by the workers without a lock.
#include <atomic>

namespace cs_workers {

inline constexpr int CS_DEFAULT_TX_POWER = 0x7F;  // the CS commands' "maximum" power byte
inline constexpr double CS_DEFAULT_PAUSE_S = 0.5;

struct CsLiveSettings {
  std::atomic<int> hop_power{CS_DEFAULT_TX_POWER};             // the override code
  std::atomic<double> hop_sleep_s{CS_DEFAULT_PAUSE_S};         // pause after each hop channel
  std::atomic<double> retrigger_interval_s{CS_DEFAULT_PAUSE_S};  // pause between mode 2 commands
};

}  // namespace cs_workers
