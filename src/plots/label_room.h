#pragma once
// Axis ranges that leave room for the marks drawn at each value: a label running up from its
// point, a marker's radius, a legend in a corner. The room is in pixels, the values in axis
// units, so the range depends on the scale it gives; this finds the narrowest one that works.
#include <optional>
#include <vector>

namespace plots {

// A value on one axis and the pixels its marks take toward the axis's low and high ends.
struct AxisNeed {
  double value;
  double low_px;
  double high_px;
};

struct AxisSpan {
  double low;
  double high;
};

// The narrowest range covering `at_least` in which every need fits on an axis `length_px` long;
// nothing when the marks are too long for the axis however it is scaled.
std::optional<AxisSpan> span_with_room(const std::vector<AxisNeed>& needs, AxisSpan at_least, double length_px);

}  // namespace plots
