#pragma once
// What the clipboard needs beside GTK's X11 selection on a desk whose
// XWayland bridge does not carry it to native Wayland programs: wlroots (sway)
// takes an X client's selection over only while one of its managed X windows
// has the keyboard, and the panels that copy are unmanaged there
// (panel_placement_unmanaged.cpp). Picked once at start with the panels'
// placement; the X11 session and GNOME, whose bridge carries the selection,
// have none.
#include <memory>

#include "framework/backend.h"

namespace fw {

class ClipboardMirror {
 public:
  virtual ~ClipboardMirror() = default;
  // Main thread, right after the X selection was taken with `formats`.
  virtual void offer(const ClipboardFormats& formats) = 0;
};

// Through wl-copy (wl-clipboard), which sets the Wayland selection with the
// compositor's data-control protocol and serves it until another takes it.
std::unique_ptr<ClipboardMirror> make_wl_copy_mirror();

}  // namespace fw
