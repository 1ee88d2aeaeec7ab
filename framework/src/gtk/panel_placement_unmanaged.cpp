// A Wayland compositor whose window manager neither honours the places X11
// windows ask for nor _NET_WM_FULLSCREEN_MONITORS (wlroots: sway centres
// every new window on the focused monitor and makes a full-screen one full
// screen there). The panels are unmanaged (override-redirect) X windows
// instead: they stand exactly where they ask, above every managed window.
//
// No window manager hands an unmanaged window the keyboard, and wlroots
// puts the X focus back where it was whenever an X client moves it. It gives
// XWayland the keys when it maps an unmanaged window that wants them (any but
// menus, tooltips and the like), and a keyboard grab, which it leaves alone,
// brings them to the panel: taken when the panel is shown with the focus, and
// moved to a panel when it is pressed (the user draws on the second monitor
// and types there). The X server ends the grab when its window is hidden.
#include "framework/log.h"
#include "gtk/panel_placement.h"

namespace fw {
namespace {

constexpr const char* kLogTarget = "framework::gtk::placement";

bool grab_keyboard(GtkWindow* win, guint32 stamp);

// A grab asked for before the X server has mapped the window is taken once it has.
gboolean grab_when_mapped(GtkWidget* w, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(w, reinterpret_cast<gpointer>(grab_when_mapped), nullptr);
  grab_keyboard(GTK_WINDOW(w), GDK_CURRENT_TIME);
  return FALSE;
}

bool grab_keyboard(GtkWindow* win, guint32 stamp) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win));
  if (!gw || !gtk_widget_get_mapped(GTK_WIDGET(win))) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gw));
  GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
  if (!keyboard) return false;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // The keyboard alone: the pointer stays free for the page's own presses.
  const GdkGrabStatus status =
      gdk_device_grab(keyboard, gw, GDK_OWNERSHIP_NONE, TRUE, static_cast<GdkEventMask>(GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK),
                      nullptr, stamp);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (status == GDK_GRAB_NOT_VIEWABLE) {
    g_signal_handlers_disconnect_by_func(win, reinterpret_cast<gpointer>(grab_when_mapped), nullptr);
    g_signal_connect(win, "map-event", G_CALLBACK(grab_when_mapped), nullptr);
    return false;
  }
  if (status != GDK_GRAB_SUCCESS) LOG_WARN("a panel could not take the keyboard (grab status ", static_cast<int>(status), ")");
  return status == GDK_GRAB_SUCCESS;
}

class UnmanagedPlacement : public PanelPlacement {
 public:
  std::string name() const override { return "unmanaged (override-redirect)"; }

  void realized(GtkWindow* win, const WindowDesc& d) override {
    if (!detail::floating_panel(d)) return;
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win))) gdk_window_set_override_redirect(gw, TRUE);
    // Seen before the web view takes the press, and left to it.
    GtkGesture* press = gtk_gesture_multi_press_new(GTK_WIDGET(win));
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    g_signal_connect(press, "pressed", G_CALLBACK(+[](GtkGestureMultiPress* g, gint, gdouble, gdouble, gpointer) {
      GtkWidget* w = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(g));
      if (!gtk_window_has_toplevel_focus(GTK_WINDOW(w))) grab_keyboard(GTK_WINDOW(w), gtk_get_current_event_time());
    }), nullptr);
    // Lives as long as the window.
    g_object_set_data_full(G_OBJECT(win), "tovik-focus-on-press", press, g_object_unref);
  }

  void mapping(GtkWindow*, const WindowDesc&, const detail::PlaceRect&) override {}

  void focusing(GtkWindow* win, const WindowDesc& d, guint32 stamp) override {
    if (detail::floating_panel(d)) grab_keyboard(win, stamp);
  }

  // wlroots takes an X client's selection over to Wayland only while one of
  // its managed windows has the keyboard, never while an unmanaged panel does.
  std::unique_ptr<ClipboardMirror> clipboard_mirror() const override { return make_wl_copy_mirror(); }
};

}  // namespace

std::unique_ptr<PanelPlacement> make_unmanaged_placement() { return std::make_unique<UnmanagedPlacement>(); }

}  // namespace fw
