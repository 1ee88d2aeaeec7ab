#pragma once
// The desk's own scale of each monitor, where the X screen does not carry it:
// one service per kind of desk, picked once at start. On X11, and where the
// compositor magnifies XWayland's windows itself (sway, KDE's default), there
// is none (desk_scales_none.cpp). GNOME's Mutter lays XWayland's screen out in
// the monitors' pixels and says each monitor's scale over D-Bus
// (desk_scales_mutter.cpp).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/monitors.h"

namespace fw {

class DeskScales {
 public:
  virtual ~DeskScales() = default;
  // What the service is, for the log.
  virtual std::string name() const = 0;
  // Sets each monitor's desk_scale (main thread).
  virtual void fill(std::vector<Monitor>& monitors) = 0;
  // `changed` runs on the main thread whenever the scales may have changed
  // where the X screen did not (a scale changed on a monitor of the same
  // pixels).
  virtual void watch(std::function<void()> changed) { (void)changed; }
};

std::unique_ptr<DeskScales> make_no_desk_scales();
// On a Wayland session (main thread, once GTK is up): Mutter's when it
// runs on the session bus, else none.
std::unique_ptr<DeskScales> make_wayland_desk_scales();

}  // namespace fw
