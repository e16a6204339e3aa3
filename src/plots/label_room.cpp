#include "plots/label_room.h"

#include <algorithm>
#include <limits>

namespace plots {

namespace {

// One end of the range a mark asks for: `value` plus `px` pixels at the scale chosen.
struct End {
  double value;
  double px;
};

}  // namespace

std::optional<AxisSpan> span_with_room(const std::vector<AxisNeed>& needs, AxisSpan at_least, double length_px) {
  if (length_px <= 0 || at_least.high <= at_least.low) return std::nullopt;
  std::vector<End> highs{{at_least.high, 0}}, lows{{at_least.low, 0}};
  for (const AxisNeed& need : needs) {
    highs.push_back({need.value, need.high_px});
    lows.push_back({need.value, need.low_px});
  }
  // With k units per pixel, each pair of a high and a low end must fit on the axis:
  //   (high.value - low.value) + (high.px + low.px) * k <= length_px * k.
  // Marks shorter than the axis together give a least k; longer ones can fit only while the
  // values are far enough apart, which gives a most.
  double least = 0, most = std::numeric_limits<double>::infinity();
  for (const End& high : highs) {
    for (const End& low : lows) {
      const double apart = high.value - low.value, px = high.px + low.px;
      if (px < length_px)
        least = std::max(least, apart / (length_px - px));
      else if (apart < 0)
        most = std::min(most, -apart / (px - length_px));
      else
        return std::nullopt;
    }
  }
  if (least > most) return std::nullopt;
  AxisSpan span = at_least;
  for (const AxisNeed& need : needs) {
    span.low = std::min(span.low, need.value - need.low_px * least);
    span.high = std::max(span.high, need.value + need.high_px * least);
  }
  return span;
}

}  // namespace plots
