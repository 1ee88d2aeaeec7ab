// A window holding the keyboard while its page records keys as typed. X hands
// a combination that some client holds by a passive grab (this program's own
// global shortcuts included) to that client, never to the focused window; an
// active grab of the keyboard suspends every passive one, so the keys reach
// the page.
//
// While the keyboard is grabbed, X reports the focus moving to another window
// as "while grabbed", which GTK ignores: the window would keep the keyboard
// after the user clicked elsewhere. A filter on the window's own X events sees
// that move and lets the keyboard go; GTK then hears of the focus loss.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

#include "gtk/gtk_backend.h"

namespace fw {

namespace {

const char* grab_status_text(GdkGrabStatus s) {
  switch (s) {
    case GDK_GRAB_ALREADY_GRABBED: return "another program holds the keyboard";
    case GDK_GRAB_INVALID_TIME: return "the request came too late";
    case GDK_GRAB_NOT_VIEWABLE: return "the window is not on the screen";
    case GDK_GRAB_FROZEN: return "the keyboard is frozen by another grab";
    case GDK_GRAB_FAILED: return "the grab failed";
    default: return "the grab was refused";
  }
}

// Whether the focus went elsewhere: to a window outside this one's line (or
// to the root, or to none). The window manager's frame around the window is
// its ancestor, and a click into the window may pass the focus through it;
// that is no loss.
bool left_for_elsewhere(int detail) {
  return detail == NotifyNonlinear || detail == NotifyNonlinearVirtual || detail == NotifyPointer ||
         detail == NotifyPointerRoot || detail == NotifyDetailNone;
}

// Whether an X event tells that the focus left the window for another one
// while the keyboard was grabbed.
bool focus_left_while_grabbed(Display* dpy, const XEvent* ev) {
  if (ev->type == FocusOut) return ev->xfocus.mode == NotifyWhileGrabbed && left_for_elsewhere(ev->xfocus.detail);
  if (ev->type != GenericEvent) return false;
  int opcode = 0, first_event = 0, first_error = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &first_event, &first_error)) return false;
  const XGenericEventCookie& cookie = ev->xcookie;
  if (cookie.extension != opcode || cookie.evtype != XI_FocusOut || !cookie.data) return false;
  const auto* focus = static_cast<const XIFocusOutEvent*>(cookie.data);
  // The XI2 modes and details carry the core protocol's numbers.
  return focus->mode == XINotifyWhileGrabbed && left_for_elsewhere(focus->detail);
}

}  // namespace

Result<void> GtkWindowImpl::seat_grab_keyboard() {
  GdkWindow* gw = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!gw || !gtk_widget_get_mapped(window_)) return Error{"window " + label() + " is not shown"};
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  if (!seat || !gdk_seat_get_keyboard(seat)) return Error{"there is no keyboard to hold"};
  // Owner events: keys still go to whichever of our widgets has the focus.
  const GdkGrabStatus s =
      gdk_seat_grab(seat, gw, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr, nullptr, nullptr);
  if (s != GDK_GRAB_SUCCESS) {
    return Error{"cannot hold the keyboard for window " + label() + ": " + grab_status_text(s)};
  }
  return {};
}

Result<void> GtkWindowImpl::grab_keyboard_impl() {
  if (auto r = seat_grab_keyboard(); !r) return r;
  if (!grab_filter_) {
    gdk_window_add_filter(gtk_widget_get_window(window_), on_grabbed_focus_filter, this);
    grab_filter_ = true;
  }
  return {};
}

void GtkWindowImpl::release_keyboard_impl() {
  if (grab_filter_) {
    if (GdkWindow* gw = window_ ? gtk_widget_get_window(window_) : nullptr)
      gdk_window_remove_filter(gw, on_grabbed_focus_filter, this);
    grab_filter_ = false;
  }
  if (!window_) return;
  if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_))) {
    if (GdkDevice* keyboard = gdk_seat_get_keyboard(seat)) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      // The keyboard alone: a press the page is in the middle of keeps the pointer.
      gdk_device_ungrab(keyboard, GDK_CURRENT_TIME);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
  }
}

GdkFilterReturn GtkWindowImpl::on_grabbed_focus_filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (!w->window_) return GDK_FILTER_CONTINUE;
  Display* dpy = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(w->window_));
  if (focus_left_while_grabbed(dpy, static_cast<XEvent*>(xevent))) {
    // Removing the filter from inside it is allowed: GDK marks it and drops it
    // after this call.
    w->end_keyboard_grab();
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace fw
