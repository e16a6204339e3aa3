#pragma once
// A wait on the window's thread that keeps the window alive: it redraws and handles input
// while `ended` is polled, until it answers true or `timeout_s` has passed.
#include <functional>

namespace guitk {

inline constexpr int RESPONSIVE_WAIT_POLL_MS = 5;

bool wait_responsively(const std::function<bool()>& ended, double timeout_s);

}  // namespace guitk
