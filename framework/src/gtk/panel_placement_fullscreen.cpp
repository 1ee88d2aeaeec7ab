// A Wayland compositor whose window manager honours _NET_WM_FULLSCREEN_MONITORS
// for XWayland windows (GNOME's mutter, KDE's KWin): a panel that covers a
// monitor goes full screen on that monitor, which puts it over the top bar
// (the shell hides its bar on a monitor with a full-screen window) on every
// monitor at once. As an ordinary managed window it would be pushed below the
// bar. The other panels are placed where they ask, which these window
// managers honour inside the work area.
// They are utility windows there, which GNOME Shell shows and takes away at
// once: a normal window fades and shrinks for 150 ms after it is gone, still
// on the screen, and the phone-frame panel was captured on its way out.
#include <gdk/gdkx.h>

#include "framework/log.h"
#include "gtk/panel_placement.h"

namespace fw {
namespace {

constexpr const char* kLogTarget = "framework::gtk::placement";
constexpr const char* kOnMonitorKey = "tovik-fullscreen-monitor";

std::vector<detail::PlaceRect> monitor_rects(GdkDisplay* display) {
  std::vector<detail::PlaceRect> out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkRectangle g{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    out.push_back({g.x, g.y, g.width, g.height});
  }
  return out;
}

class FullscreenPlacement : public PanelPlacement {
 public:
  std::string name() const override { return "full screen on the monitor"; }

  void realized(GtkWindow*, const WindowDesc&) override {}
  // The window manager gives the keyboard, as it does on X11.
  void focusing(GtkWindow*, const WindowDesc&, guint32) override {}

  void mapping(GtkWindow* win, const WindowDesc& d, const detail::PlaceRect& asked) override {
    if (!detail::floating_panel(d)) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
    // GTK's monitor numbers are the X screen's (XRandR) order, which
    // _NET_WM_FULLSCREEN_MONITORS names.
    const auto monitor = detail::covered_monitor(asked, monitor_rects(display));
    const auto was = reinterpret_cast<std::intptr_t>(g_object_get_data(G_OBJECT(win), kOnMonitorKey));
    // Read by the window manager when it takes the window on, at this map;
    // only a normal window may go full screen.
    gtk_window_set_type_hint(win, monitor ? GDK_WINDOW_TYPE_HINT_NORMAL : GDK_WINDOW_TYPE_HINT_UTILITY);
    if (monitor) {
      gtk_window_fullscreen_on_monitor(win, gtk_widget_get_screen(GTK_WIDGET(win)), static_cast<int>(*monitor));
      g_object_set_data(G_OBJECT(win), kOnMonitorKey, reinterpret_cast<gpointer>(static_cast<std::intptr_t>(*monitor) + 1));
      if (was != static_cast<std::intptr_t>(*monitor) + 1)
        LOG_DEBUG("panel ", d.label, ": full screen on monitor ", *monitor);
    } else if (was) {
      gtk_window_unfullscreen(win);
      g_object_set_data(G_OBJECT(win), kOnMonitorKey, nullptr);
    }
  }
};

}  // namespace

std::unique_ptr<PanelPlacement> make_fullscreen_placement() { return std::make_unique<FullscreenPlacement>(); }

std::unique_ptr<PanelPlacement> make_wayland_placement(GdkDisplay* display) {
  GdkScreen* screen = display ? gdk_display_get_default_screen(display) : nullptr;
  if (screen && GDK_IS_X11_SCREEN(screen) &&
      gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_FULLSCREEN_MONITORS")))
    return make_fullscreen_placement();
  return make_unmanaged_placement();
}

}  // namespace fw
