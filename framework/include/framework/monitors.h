#pragma once
// The monitors of the desktop, as the screen-capture layer sees them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.h"

namespace fw {

class App;

struct Monitor {
  std::uint32_t id = 0;         // stable for the session: derived from the monitor itself
  std::string name;
  std::int32_t x = 0, y = 0;    // origin in points, desktop space (y downwards)
  std::uint32_t width = 0, height = 0;  // size in points
  double scale_factor = 1.0;    // physical pixels per point
  // The desk's own scale of the monitor where the program's windows are not
  // drawn at it: XWayland under GNOME lays its screen out in the monitors'
  // pixels (x, y, width and height above are pixels there, scale_factor 1)
  // and shows each X window one pixel per pixel. A window put on such a
  // monitor is sized at its points times this and its page drawn as many
  // times larger, as a scale_factor does for a whole X11 screen. 1 on X11 and
  // where the desk magnifies the windows itself (sway).
  double desk_scale = 1.0;
  bool is_primary = false;
};

// Sorted by position (x, then y). Exactly one is primary when any exist: the one the
// system names, else the one at (0, 0), else the first. Asks the backend on the
// main thread and waits for it.
Result<std::vector<Monitor>> list_monitors(App& app);
// The same list as the main thread last saw it, from any thread and without
// waiting for the main thread: a worker that holds a lock the main thread may
// want reads this. Backends keep it current (at start and on every screen
// change); before their first report it is asked for on the main thread once.
Result<std::vector<Monitor>> current_monitors(App& app);
// Backends: the system's monitors changed (any thread); normalised here.
void publish_monitors(App& app, std::vector<Monitor> raw);
// The monitor whose rectangle holds the point (points).
std::optional<Monitor> monitor_from_point(App& app, double x, double y);

// Where the mouse pointer is now, in physical pixels of the desktop (the
// monitors' points times their scale factor). Any thread.
struct PointerPosition {
  double x = 0, y = 0;
};
Result<PointerPosition> cursor_position(App& app);

// Sorts and picks the primary as above (backends hand their raw list here).
std::vector<Monitor> normalise_monitors(std::vector<Monitor> raw);

}  // namespace fw
