// Monitors from XRandR. GDK only knows outputs; monitors defined with
// `xrandr --setmonitor` are seen through XRRGetMonitors alone.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

#include "gtk/desk_scales.h"
#include "gtk/gtk_backend.h"

namespace fw {
namespace {

void publish_now(GtkBackend& backend) {
  if (auto list = backend.monitors()) publish_monitors(backend.app(), std::move(*list));
}

}  // namespace

void GtkBackend::watch_monitors() {
  publish_now(*this);
  // GDK re-reads XRandR on its change notices and then emits these.
  auto changed = +[](GdkScreen*, gpointer self) { publish_now(*static_cast<GtkBackend*>(self)); };
  if (GdkScreen* screen = gdk_screen_get_default()) {
    g_signal_connect(screen, "monitors-changed", G_CALLBACK(changed), this);
    g_signal_connect(screen, "size-changed", G_CALLBACK(changed), this);
  }
  if (desk_scales_) desk_scales_->watch([this] { publish_now(*this); });
}

Result<std::vector<Monitor>> GtkBackend::monitors() {
  GdkDisplay* gd = gdk_display_get_default();
  if (!gd || !GDK_IS_X11_DISPLAY(gd)) return Error{"no X11 display"};
  Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
  int count = 0;
  XRRMonitorInfo* info = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
  if (!info && count != 0) return Error{"XRRGetMonitors failed"};
  // X11 GDK applies one scale to the whole screen.
  int scale = 1;
  if (GdkMonitor* m = gdk_display_get_monitor(gd, 0)) scale = std::max(1, gdk_monitor_get_scale_factor(m));
  std::vector<Monitor> out;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = info[i];
    Monitor mon;
    // An output id when the monitor has one; a monitor made with --setmonitor
    // and no output is known by its name atom. Both stay the same for the session.
    mon.id = m.noutput > 0 ? static_cast<std::uint32_t>(m.outputs[0]) : static_cast<std::uint32_t>(m.name);
    if (char* n = XGetAtomName(dpy, m.name)) {
      mon.name = n;
      XFree(n);
    }
    mon.x = m.x / scale;
    mon.y = m.y / scale;
    mon.width = static_cast<std::uint32_t>(m.width / scale);
    mon.height = static_cast<std::uint32_t>(m.height / scale);
    mon.scale_factor = scale;
    mon.is_primary = m.primary != 0;
    out.push_back(mon);
  }
  if (info) XRRFreeMonitors(info);
  if (desk_scales_) desk_scales_->fill(out);
  return out;
}

Result<PointerPosition> GtkBackend::cursor_position() {
  GdkDisplay* gd = gdk_display_get_default();
  if (!gd || !GDK_IS_X11_DISPLAY(gd)) return Error{"no X11 display"};
  Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
  ::Window root_return = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  // Root-window coordinates are the screen's pixels.
  if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask))
    return Error{"the pointer is on another screen"};
  return PointerPosition{static_cast<double>(root_x), static_cast<double>(root_y)};
}

}  // namespace fw
