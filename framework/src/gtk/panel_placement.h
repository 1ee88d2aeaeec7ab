#pragma once
// How the GTK backend puts its floating panels on the screen: one service per
// kind of session, picked once at start. On an X11 session the window manager
// places a window where it asks to be (panel_placement_x11.cpp). On a Wayland
// session the windows are XWayland's, and the compositor's window manager
// decides: GNOME's and KDE's put a window that asks for it full screen on the
// monitor it names (_NET_WM_FULLSCREEN_MONITORS), above their top bars, but
// push others under the bar; wlroots' (sway) centres every new window on the
// focused monitor and only leaves unmanaged (override-redirect) windows where
// they are (panel_placement_fullscreen.cpp, panel_placement_unmanaged.cpp).
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "common/panel_place.h"
#include "gtk/clipboard_mirror.h"
#include "framework/context.h"

namespace fw {

class PanelPlacement {
 public:
  virtual ~PanelPlacement() = default;
  // What the service is, for the log.
  virtual std::string name() const = 0;
  // Once the window's system window exists, before its first show.
  virtual void realized(GtkWindow* win, const WindowDesc& d) = 0;
  // Just before the window is mapped, with the place and size last asked for
  // (in the display's units).
  virtual void mapping(GtkWindow* win, const WindowDesc& d, const detail::PlaceRect& asked) = 0;
  // The window has been shown and asked for the keyboard (at X server time
  // `stamp`), as the window manager is asked.
  virtual void focusing(GtkWindow* win, const WindowDesc& d, guint32 stamp) = 0;
  // What the clipboard needs besides the X selection where the panels are
  // placed so (clipboard_mirror.h); none by default.
  virtual std::unique_ptr<ClipboardMirror> clipboard_mirror() const { return nullptr; }
};

std::unique_ptr<PanelPlacement> make_x11_placement();
std::unique_ptr<PanelPlacement> make_fullscreen_placement();
std::unique_ptr<PanelPlacement> make_unmanaged_placement();

// On a Wayland session: the service the compositor's window manager calls for
// (main thread, once GTK is up).
std::unique_ptr<PanelPlacement> make_wayland_placement(GdkDisplay* display);

}  // namespace fw
