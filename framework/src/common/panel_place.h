#pragma once
// Where a floating panel goes on a desk whose window manager does not place
// windows where they ask to be (a Wayland compositor's X11 side): which
// windows are panels, and which monitor a panel is meant to cover.
#include <cstddef>
#include <optional>
#include <vector>

#include "framework/context.h"

namespace fw::detail {

struct PlaceRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// A panel floats above the other windows without a frame and takes the
// focus only when it is shown on request, never when it is built: the
// capture and recording overlays, the dialogs, the toast, the recorder bar
// and the phone frame. The windows that take the focus when built (the
// settings windows, the frame chooser) are ordinary windows.
inline bool floating_panel(const WindowDesc& d) { return !d.decorations && d.always_on_top && !d.focus; }

// How far past a monitor's edges a window covering it may reach: the
// full-screen panels are one point taller than their monitor and stand one
// point above it.
inline constexpr int kCoverSlack = 1;

// The monitor (its index in `monitors`) that a window at `r` covers whole,
// reaching at most kCoverSlack past each of its edges; nullopt for a window
// that leaves part of every monitor open (or spans more than one).
inline std::optional<std::size_t> covered_monitor(const PlaceRect& r, const std::vector<PlaceRect>& monitors) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const PlaceRect& m = monitors[i];
    if (m.width <= 0 || m.height <= 0) continue;
    const int left = m.x - r.x, top = m.y - r.y;
    const int right = (r.x + r.width) - (m.x + m.width), bottom = (r.y + r.height) - (m.y + m.height);
    const bool covers = left >= 0 && top >= 0 && right >= 0 && bottom >= 0;
    if (covers && left <= kCoverSlack && top <= kCoverSlack && right <= kCoverSlack && bottom <= kCoverSlack) return i;
  }
  return std::nullopt;
}

}  // namespace fw::detail
