// Key presses of a web view whose window was taken off the screen (view_keys.h).
#include "gtk/view_keys.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <deque>

namespace fw {

namespace {

constexpr const char* kPressesKey = "fw-view-key-presses";

// A key press as its copies carry it.
struct Press {
  std::uint32_t time;
  std::uint16_t keycode;
  unsigned keyval;
  bool operator==(const Press&) const = default;
};

// The presses a view was handed lately, newest last: the page may still owe
// an answer to any of them.
struct Recent {
  static constexpr std::size_t kKept = 16;
  std::deque<Press> presses;
  void add(const Press& p) {
    presses.push_back(p);
    if (presses.size() > kKept) presses.pop_front();
  }
  bool take(const Press& p) {
    auto it = std::find(presses.begin(), presses.end(), p);
    if (it == presses.end()) return false;
    presses.erase(it);
    return true;
  }
};

Recent& recent_of(GtkWidget* view) {
  auto* r = static_cast<Recent*>(g_object_get_data(G_OBJECT(view), kPressesKey));
  if (!r) {
    r = new Recent;
    g_object_set_data_full(G_OBJECT(view), kPressesKey, r, [](gpointer p) { delete static_cast<Recent*>(p); });
  }
  return *r;
}

// The focused web view of the top-level window a key event is for, or null.
GtkWidget* focused_view_of(GdkEventKey* ev) {
  gpointer owner = nullptr;
  gdk_window_get_user_data(gdk_window_get_toplevel(ev->window), &owner);
  if (!owner || !GTK_IS_WINDOW(owner)) return nullptr;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(owner));
  return focus && WEBKIT_IS_WEB_VIEW(focus) ? focus : nullptr;
}

// Runs for every key event GTK handles, before it finds the widget for it.
gint on_key_event(GtkWidget*, GdkEventKey* ev, gpointer) {
  if (ev->type != GDK_KEY_PRESS || !ev->window) return FALSE;
  GtkWidget* view = focused_view_of(ev);
  if (!view) return FALSE;
  const Press press{ev->time, ev->hardware_keycode, ev->keyval};
  if (gdk_window_is_viewable(ev->window)) {
    // It goes its usual way: to the view and its page when it is new, to the
    // toolkit when it is a copy the view gave back.
    if (!recent_of(view).take(press)) recent_of(view).add(press);
    return FALSE;
  }
  // GTK would drop it. A press the view gave back (a copy of one it was
  // handed) goes to the view's own handler, as GTK would have called it,
  // which takes the view's mark off and ends there. Anything else for a
  // hidden window is dropped as before.
  if (!recent_of(view).take(press)) return FALSE;
  GTK_WIDGET_GET_CLASS(view)->key_press_event(view, ev);
  return TRUE;
}

}  // namespace

void deliver_key_presses_of_hidden_views() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // The only hook GTK 3 offers ahead of its check that the window is viewable.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_key_snooper_install(on_key_event, nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace fw
