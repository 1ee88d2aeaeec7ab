#pragma once
// Which of the X screen's monitors the desk draws at a scale of its own.
#include <vector>

#include "framework/monitors.h"

namespace fw::detail {

// A monitor as the compositor lays it out: its origin on the desk, its
// current mode's size in pixels (turned as the monitor is) and its scale.
struct DeskMonitor {
  int x = 0, y = 0;
  int width_px = 0, height_px = 0;
  double scale = 1.0;
};

// Sets each monitor's desk_scale from the compositor's monitor at its origin.
// Only where the X screen shows that monitor in its own pixels (its size on
// the screen is the mode's) are the X windows drawn unscaled there, so only
// there is the desk's scale taken up; a scale outside 1 to 4, or none found,
// leaves 1.
void apply_desk_scales(std::vector<Monitor>& monitors, const std::vector<DeskMonitor>& desk);

}  // namespace fw::detail
