/*
 * Gives each monitor the scale of the first desk entry at its position, or 1.0 when none fits.
 */
#include "common/desk_scale.h"

#include <cmath>
#include <cstdint>

namespace fw::detail {

void apply_desk_scales(std::vector<Monitor>& monitors, const std::vector<DeskMonitor>& desk) {
  for (Monitor& m : monitors) {
    m.desk_scale = 1.0;
    for (const DeskMonitor& d : desk) {
      if (d.x != m.x || d.y != m.y) continue;
      const bool in_pixels = std::int64_t{d.width_px} == std::int64_t{m.width} &&
                             std::int64_t{d.height_px} == std::int64_t{m.height};
      // The scale counts only when both sizes agree; NaN, 1 or less, and anything above 4 leave
      // 1.0.
      if (in_pixels && std::isfinite(d.scale) && d.scale > 1.0 && d.scale <= 4.0) m.desk_scale = d.scale;
      break;
    }
  }
}

}  // namespace fw::detail
