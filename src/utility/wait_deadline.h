#pragma once
// Waits given in seconds, turned into steady-clock deadlines.
#include <algorithm>
#include <chrono>

// Longer waits are cut to this (about four months): it keeps the clock arithmetic finite, so an
// absurd or infinite time-out means "as long as it takes".
inline constexpr double LONGEST_WAIT_S = 1.0e7;

// `seconds` from now; a wait that is not positive (NaN included) ends now.
inline std::chrono::steady_clock::time_point deadline_after(double seconds) {
  const auto now = std::chrono::steady_clock::now();
  if (!(seconds > 0)) return now;
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(std::min(seconds, LONGEST_WAIT_S)));
}
