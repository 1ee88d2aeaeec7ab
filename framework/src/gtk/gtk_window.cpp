// One top-level GTK window holding one WebKitGTK web view: the window
// settings, the window events, what the view may navigate to and the
// suppression of the web view's own browser behaviour. The page bridge is in
// gtk_bridge.cpp.
#include <gdk/gdkx.h>

#include <algorithm>
#include <utility>
#include <climits>
#include <cmath>
#include <cstring>

#include "common/navigation.h"
#include "common/window_edges.h"
#include "framework/log.h"
#include "framework/monitors.h"
#include "framework/opener.h"
#include "gtk/gtk_backend.h"
#include "gtk/panel_placement.h"
#include "gtk/map_stamp.h"
#include "gtk/view_frames.h"
#include "gtk/view_zoom.h"

namespace fw {

namespace {

constexpr const char* kLogTarget = "framework::gtk";

// How long a loaded page may take to say it is ready before the wait is
// logged. Its events keep waiting: sent to a page whose listeners are not in
// place yet, they would be lost, and a window shown meanwhile would be empty.
constexpr guint kReadyWaitMs = 3000;

int to_px(double points) {
  if (!std::isfinite(points)) return 1;
  return static_cast<int>(std::clamp(std::lround(points), 1L, static_cast<long>(G_MAXINT16)));
}

}  // namespace

GtkWindowImpl::GtkWindowImpl(GtkBackend& backend, WindowDesc desc)
    : Window(std::move(desc)), backend_(backend), app_(backend.app()) {}

GtkWindowImpl::~GtkWindowImpl() {
  // The app let go of a window it never destroyed: take the widgets down with it,
  // on the main thread, without calling back into this object.
  GtkWidget* window = window_;
  WebKitUserContentManager* ucm = ucm_;
  WebKitWebView* view = view_;
  GtkBackend* backend = &backend_;
  GtkWidget* backdrop = backdrop_;
  // The backdrop's surface reads the pixels: both go once nothing draws them.
  cairo_surface_t* surface = std::exchange(backdrop_surface_, nullptr);
  GdkFrameClock* veil_clock = std::exchange(veil_clock_, nullptr);
  auto teardown = [window, ucm, view, backend, backdrop, surface, veil_clock, pixels = std::move(backdrop_pixels_),
                   self = static_cast<void*>(this)] {
    if (veil_clock) {
      g_signal_handlers_disconnect_by_data(veil_clock, self);
      g_object_unref(veil_clock);
    }
    if (window) {
      backend->window_gone(static_cast<GtkWindowImpl*>(self));
      g_signal_handlers_disconnect_by_data(window, self);
      if (backdrop) g_signal_handlers_disconnect_by_data(backdrop, self);
      if (view) {
        g_signal_handlers_disconnect_by_data(view, self);
        backend->view_gone(view);
      }
      gtk_widget_destroy(window);
    }
    if (ucm) release_bridge(ucm, self);
    if (surface) cairo_surface_destroy(surface);
  };
  if (!window && !ucm && !surface && !veil_clock) return;
  if (app_.on_main_thread()) {
    teardown();
  } else {
    app_.post(teardown);
  }
}

Result<void> GtkWindowImpl::build() {
  if (auto r = attach_bridge(); !r) return r;

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect_after(window_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
  // The view fills the window; the overlay keeps a place above it for the
  // window's own buttons.
  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  gtk_widget_show(overlay_);
  suppress_browser_ = app_.plugin("prevent-default") != nullptr;
  if (suppress_browser_) {
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  }

  attach_view(detail::page_address(desc_.url));
  apply_desc();
  // Every window has its system window from creation on, shown or not.
  gtk_widget_realize(window_);
  backend_.placement().realized(GTK_WINDOW(window_), desc_);
  backend_.window_created(this);

  if (desc_.visible && !defer_first_show()) show();
  return {};
}

void GtkWindowImpl::attach_view(const std::string& uri) {
  // Every view after the first is related to a live one, so all of them share one
  // web process (one per view costs far too much memory).
  WebKitWebView* related = backend_.related_view();
  WebKitSettings* settings = backend_.settings();
  GObject* obj =
      related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                      "user-content-manager", ucm_, "settings", settings, nullptr))
              : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.web_context(),
                                      "user-content-manager", ucm_, "settings", settings, nullptr));
  view_ = WEBKIT_WEB_VIEW(obj);
  backend_.view_created(view_);
  if (desk_scale_ != 1) set_desk_zoom(view_, desk_scale_);
  // The browser-behaviour suppression service, when the app runs it: no context
  // menu (the keyboard shortcuts are filtered by the window).
  if (suppress_browser_) {
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_view_press), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_view_motion), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  if (desc_.transparent) {
    // The view paints its page over what its area held before; a translucent page
    // would pile up on its own old frames unless the area is cleared first.
    g_signal_connect(view_, "draw", G_CALLBACK(on_draw_clear), this);
    // The engine's own store piles the repaints up as well.
    keep_exact_frames(view_);
  }
  if (!resizable_ && fixed_w_ > 0) gtk_widget_set_size_request(GTK_WIDGET(view_), fixed_w_, fixed_h_);
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  page_uri_ = uri;
  page_committed_ = false;
  stop_waiting_for_ready();
  note_page_loading();
  // A page on demand is loaded once it is asked for (load_page_impl).
  if (page_requested()) backend_.load_page(view_, uri);
}

void GtkWindowImpl::load_page_impl() {
  // The view's process is ending for a fresh one: the page is loaded in the
  // view that replaces it, asked for still (reattach_view).
  if (backend_.replacing_web_process()) {
    asked_while_replacing_ = true;
    return;
  }
  if (view_) backend_.load_page(view_, page_uri_);
}

void GtkWindowImpl::wait_for_ready_signal() {
  stop_waiting_for_ready();
  auto* weak = new std::weak_ptr<Window>(weak_from_this());
  ready_timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kReadyWaitMs,
      +[](gpointer p) -> gboolean {
        auto alive = static_cast<std::weak_ptr<Window>*>(p)->lock();
        if (!alive || alive->destroyed()) return G_SOURCE_REMOVE;
        auto* w = static_cast<GtkWindowImpl*>(alive.get());
        w->ready_timer_ = 0;
        if (!w->page_ready()) {
          LOG_WARN("window ", w->label(), ": its page has loaded but has not said it is ready after ", kReadyWaitMs,
                   " ms; ", w->held_event_count(), " events", w->show_pending() ? " and a show" : "",
                   " wait for it");
        }
        return G_SOURCE_REMOVE;
      },
      weak, +[](gpointer p) { delete static_cast<std::weak_ptr<Window>*>(p); });
}

void GtkWindowImpl::stop_waiting_for_ready() {
  if (ready_timer_) g_source_remove(ready_timer_);
  ready_timer_ = 0;
}

void GtkWindowImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    w->page_loaded_ = false;
    w->end_keyboard_grab();  // the page that asked for it is going
    // Events wait for the new page from here on: the old one is going.
    w->page_committed_ = false;
    w->stop_waiting_for_ready();
    w->note_page_loading();
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    w->page_loaded_ = true;
    if (!w->page_ready()) w->wait_for_ready_signal();
    w->backend_.page_load_finished(view);
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  w->page_committed_ = true;
  if (const char* uri = webkit_web_view_get_uri(view)) {
    static_cast<GtkWindowImpl*>(self)->page_uri_ = uri;
  }
}

void GtkWindowImpl::web_process_replacing() {
  note_page_rebuilt(true);
  asked_while_replacing_ = false;
}

void GtkWindowImpl::reattach_view(const std::string& uri, bool as_at_start) {
  note_page_rebuilt(as_at_start && !std::exchange(asked_while_replacing_, false));
  attach_view(uri);
}

std::string GtkWindowImpl::detach_view() {
  if (!view_ || !window_) return "";
  // The view forgets its address when its process goes; the last page it showed
  // was noted when it was committed.
  std::string uri = detail::reload_address(page_uri_);
  end_keyboard_grab();
  g_signal_handlers_disconnect_by_data(view_, this);
  page_loaded_ = false;
  page_committed_ = false;
  stop_waiting_for_ready();
  note_page_loading();
  backend_.view_gone(view_);
  gtk_widget_destroy(GTK_WIDGET(view_));  // the window held the only reference
  view_ = nullptr;
  return uri;
}

void GtkWindowImpl::apply_desc() {
  const WindowDesc& d = desc_;
  GtkWindow* win = GTK_WINDOW(window_);
  // The window manager draws the title bar here; a hidden title still names the
  // window for task switchers.
  gtk_window_set_title(win, d.title.c_str());
  // The label as the window's role (WM_WINDOW_ROLE), so session tools and
  // window rules can tell our windows apart.
  gtk_window_set_role(win, label().c_str());
  resizable_ = d.resizable;
  no_area_ = !(d.width > 0 && d.height > 0);
  asked_w_ = d.width;
  asked_h_ = d.height;
  int w = to_px(d.width), h = to_px(d.height);
  gtk_window_set_default_size(win, w, h);
  gtk_window_resize(win, w, h);
  // Stays resizable for GTK: a window that cannot be resized is pinned to its
  // size by equal minimum and maximum hints instead (apply_size_limits).
  gtk_window_set_resizable(win, TRUE);
  apply_size_limits(w, h);
  if (d.x || d.y) {
    gtk_window_move(win, static_cast<int>(std::lround(d.x.value_or(0))),
                    static_cast<int>(std::lround(d.y.value_or(0))));
    follow_desk_scale(d.x.value_or(0), d.y.value_or(0));
  } else if (d.center) {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }
  // An overlay title bar runs over the page, which draws the window's top
  // itself. The window manager cannot draw its frame transparent, so such a
  // window has no frame from the start: taken away later, the user would see
  // the frame drawn, then the window jump up as it went.
  const bool decorated = d.decorations && d.title_bar_style != "Overlay";
  gtk_window_set_decorated(win, decorated);
  decorated_ = decorated;
  gtk_window_set_deletable(win, d.closable);
  gtk_window_set_keep_above(win, d.always_on_top);
  if (d.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_skip_pager_hint(win, TRUE);
  }
  if (!d.focus) gtk_window_set_focus_on_map(win, FALSE);
  if (d.transparent) {
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_));
    if (visual) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
    g_signal_connect(window_, "draw", G_CALLBACK(on_draw_clear), this);
  }
  if (d.fullscreen) gtk_window_fullscreen(win);
  if (d.maximized) gtk_window_maximize(win);
}

void GtkWindowImpl::apply_size_limits(double width, double height) {
  int w = to_px(width), h = to_px(height);
  if (!resizable_) {
    fixed_w_ = w;
    fixed_h_ = h;
    // A web view's natural size is its page's current size, and GTK gives a
    // window it treats as fixed-size its content's natural size: such a window
    // grows with its page but never shrinks back. So the window is pinned by
    // equal minimum and maximum hints, and the view asks for the same size.
    GdkGeometry g = {};
    g.min_width = g.max_width = w;
    g.min_height = g.max_height = h;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    if (view_) gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
    return;
  }
  if (!view_) return;
  gtk_widget_set_size_request(GTK_WIDGET(view_), -1, -1);
  const WindowDesc& d = desc_;
  GdkGeometry g = {};
  int mask = 0;
  if (d.min_width || d.min_height) {
    g.min_width = d.min_width ? to_px(*d.min_width) : 1;
    g.min_height = d.min_height ? to_px(*d.min_height) : 1;
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (d.max_width || d.max_height) {
    g.max_width = d.max_width ? to_px(*d.max_width) : G_MAXINT16;
    g.max_height = d.max_height ? to_px(*d.max_height) : G_MAXINT16;
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, mask ? &g : nullptr,
                                static_cast<GdkWindowHints>(mask));
}

void GtkWindowImpl::apply_functions() {
  GdkWindow* gw = gtk_widget_get_window(window_);
  if (!gw) return;
  // With GDK_FUNC_ALL set, the other bits name the functions taken away.
  int removed = 0;
  if (!desc_.maximizable) removed |= GDK_FUNC_MAXIMIZE;
  if (!desc_.minimizable) removed |= GDK_FUNC_MINIMIZE;
  if (!desc_.closable) removed |= GDK_FUNC_CLOSE;
  if (!resizable_) removed |= GDK_FUNC_RESIZE;
  if (removed) gdk_window_set_functions(gw, static_cast<GdkWMFunction>(GDK_FUNC_ALL | removed));
}

void GtkWindowImpl::apply_input_shape() {
  GdkWindow* gw = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!gw) return;  // applied once the window is realized
  if (ignore_cursor_) {
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gw, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
  }
}

// ---- window events ----------------------------------------------------------

void GtkWindowImpl::raise(WindowEvent& e) {
  // The handlers may drop the app's reference (a destroyed window leaves the app's
  // list), so the object is kept alive until they are done.
  auto self = weak_from_this().lock();
  app_.handle_window_event(*this, e);
}

void GtkWindowImpl::raise_close_request() {
  if (!window_) return;
  auto self = weak_from_this().lock();
  WindowEvent e{WindowEventType::CloseRequested};
  raise(e);
  // The app destroys a window whose close was not prevented; this is only the
  // fallback for one that did not.
  if (!e.close_prevented && window_) destroy();
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->raise_close_request();
  return TRUE;  // never destroyed by GTK itself
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  auto keep = w->weak_from_this().lock();
  if (w->view_) {
    g_signal_handlers_disconnect_by_data(w->view_, w);
    w->backend_.view_gone(w->view_);
  }
  if (w->ucm_) {
    release_bridge(w->ucm_, w);
    w->ucm_ = nullptr;
  }
  w->end_keyboard_grab();
  w->stop_waiting_for_ready();
  w->stop_veil_waits();
  w->veiled_ = false;
  g_signal_handlers_disconnect_by_data(w->window_, w);
  w->backend_.window_gone(w);
  w->window_ = nullptr;
  w->overlay_ = nullptr;
  w->close_button_ = nullptr;
  w->backdrop_ = nullptr;
  w->release_backdrop_surface();
  w->view_ = nullptr;
  w->mark_destroyed();
  w->focused_.store(false);
  WindowEvent e{WindowEventType::Destroyed};
  w->raise(e);
}

gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure* ev, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (!w->window_) return FALSE;
  auto keep = w->weak_from_this().lock();
  int width = ev->width, height = ev->height;
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(w->window_), &x, &y);
  if (width != w->last_w_ || height != w->last_h_) {
    w->last_w_ = width;
    w->last_h_ = height;
    w->apply_corner_shape(width, height);
    WindowEvent e{WindowEventType::Resized};
    e.width = width;
    e.height = height;
    w->raise(e);
  }
  if (w->window_ && (x != w->last_x_ || y != w->last_y_)) {
    w->last_x_ = x;
    w->last_y_ = y;
    WindowEvent e{WindowEventType::Moved};
    e.x = x;
    e.y = y;
    w->raise(e);
  }
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (w->focused_.exchange(true)) return FALSE;
  WindowEvent e{WindowEventType::Focused};
  e.focused = true;
  w->raise(e);
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->end_keyboard_grab();
  if (!w->focused_.exchange(false)) return FALSE;
  WindowEvent e{WindowEventType::Focused};
  e.focused = false;
  w->raise(e);
  return FALSE;
}

gboolean GtkWindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->fullscreen_.store((ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  w->minimized_.store((ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  w->maximized_.store((ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  return FALSE;
}

void GtkWindowImpl::on_realize(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->apply_functions();
  w->apply_input_shape();
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window_), &width, &height);
  w->apply_corner_shape(width, height);
}

void GtkWindowImpl::on_scale_changed(GObject*, GParamSpec*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  WindowEvent e{WindowEventType::ScaleChanged};
  w->raise(e);
}

gboolean GtkWindowImpl::on_key_press(GtkWidget*, GdkEventKey* ev, gpointer) {
  // Browser shortcuts have no place in these windows: reload, find, print, zoom,
  // history and (in release builds) the inspector.
  guint mods = ev->state & gtk_accelerator_get_default_mod_mask();
  bool ctrl = (mods & GDK_CONTROL_MASK) != 0;
  bool alt = (mods & GDK_MOD1_MASK) != 0;
  [[maybe_unused]] bool shift = (mods & GDK_SHIFT_MASK) != 0;
  guint key = gdk_keyval_to_lower(ev->keyval);
  // F5 reload, F3 find next, F7 caret browsing.
  if (!ctrl && !alt && (key == GDK_KEY_F5 || key == GDK_KEY_F3 || key == GDK_KEY_F7)) return TRUE;
  if (ctrl && !alt) {
    switch (key) {
      case GDK_KEY_r:
      case GDK_KEY_f:
      case GDK_KEY_g:
      case GDK_KEY_p:
      case GDK_KEY_plus:
      case GDK_KEY_equal:
      case GDK_KEY_minus:
      case GDK_KEY_underscore:
      case GDK_KEY_0:
      case GDK_KEY_KP_Add:
      case GDK_KEY_KP_Subtract:
      case GDK_KEY_KP_0:
        return TRUE;
#ifdef NDEBUG
      case GDK_KEY_i:
      case GDK_KEY_j:
      case GDK_KEY_c:
        if (shift) return TRUE;
        break;
#endif
      default:
        break;
    }
  }
  if (alt && !ctrl) {
    switch (key) {
      case GDK_KEY_Left:
      case GDK_KEY_Right:
      case GDK_KEY_KP_Left:
      case GDK_KEY_KP_Right:
      case GDK_KEY_Home:
        return TRUE;
      default:
        break;
    }
  }
  switch (key) {
    case GDK_KEY_Back:
    case GDK_KEY_Forward:
    case GDK_KEY_Refresh:
    case GDK_KEY_Reload:
    case GDK_KEY_Search:
    case GDK_KEY_ZoomIn:
    case GDK_KEY_ZoomOut:
#ifdef NDEBUG
    case GDK_KEY_F12:
#endif
      return TRUE;
    default:
      break;
  }
  return FALSE;
}

gboolean GtkWindowImpl::on_draw_clear(GtkWidget*, cairo_t* cr, gpointer self) {
  // The backdrop paints every pixel of the window over whatever is there. The
  // view itself still draws under it: its drawing is what asks the page for
  // its first frame, which must be ready when the backdrop goes.
  if (static_cast<GtkWindowImpl*>(self)->backdrop_covers_view()) return FALSE;
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;  // the web view draws on top
}

// The backdrop lies over the view, not under it: until the page reports its
// first frame the view may still hold the last frame of the previous capture
// (a hidden view is not repainted), and the backdrop must hide that too.
gboolean GtkWindowImpl::on_backdrop_draw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  const BackdropPixels* p = w->backdrop_pixels_.get();
  if (!w->backdrop_surface_ || !p) return TRUE;
  cairo_save(cr);
  const bool scaled = p->size.width != p->width || p->size.height != p->height;
  if (scaled) cairo_scale(cr, p->size.width / p->width, p->size.height / p->height);
  cairo_set_source_surface(cr, w->backdrop_surface_, 0, 0);
  // Points to pixels on a scaled screen: each pixel stays one pixel, as the
  // page shows it.
  if (scaled) cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, 0, 0, p->width, p->height);
  cairo_fill(cr);
  cairo_restore(cr);
  return TRUE;
}

bool GtkWindowImpl::backdrop_covers_view() const {
  if (!backdrop_ || !backdrop_surface_ || !backdrop_pixels_ || !view_ || !gtk_widget_get_visible(backdrop_))
    return false;
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
  return backdrop_pixels_->size.width >= a.width && backdrop_pixels_->size.height >= a.height;
}

void GtkWindowImpl::release_backdrop_surface() {
  if (backdrop_surface_) cairo_surface_destroy(backdrop_surface_);
  backdrop_surface_ = nullptr;
  backdrop_pixels_.reset();
}

namespace {
GdkWindowEdge gdk_edge(detail::WindowEdge e) {
  switch (e) {
    case detail::WindowEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case detail::WindowEdge::North: return GDK_WINDOW_EDGE_NORTH;
    case detail::WindowEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case detail::WindowEdge::West: return GDK_WINDOW_EDGE_WEST;
    case detail::WindowEdge::East: return GDK_WINDOW_EDGE_EAST;
    case detail::WindowEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case detail::WindowEdge::South: return GDK_WINDOW_EDGE_SOUTH;
    case detail::WindowEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

const char* edge_cursor_name(detail::WindowEdge e) {
  switch (e) {
    case detail::WindowEdge::NorthWest: return "nw-resize";
    case detail::WindowEdge::North: return "n-resize";
    case detail::WindowEdge::NorthEast: return "ne-resize";
    case detail::WindowEdge::West: return "w-resize";
    case detail::WindowEdge::East: return "e-resize";
    case detail::WindowEdge::SouthWest: return "sw-resize";
    case detail::WindowEdge::South: return "s-resize";
    case detail::WindowEdge::SouthEast: return "se-resize";
  }
  return "default";
}

// The edge under the pointer of an event on the view, in window points.
std::optional<detail::WindowEdge> edge_under(GtkWidget* window, double x_root, double y_root) {
  GdkWindow* gw = gtk_widget_get_window(window);
  if (!gw) return std::nullopt;
  int ox = 0, oy = 0, w = 0, h = 0;
  gdk_window_get_origin(gw, &ox, &oy);
  gtk_window_get_size(GTK_WINDOW(window), &w, &h);
  return detail::resize_edge(x_root - ox, y_root - oy, w, h);
}
}  // namespace

bool GtkWindowImpl::resizes_from_edges() const {
  return window_ && resizable_ && !decorated_ && !maximized_.load() && !fullscreen_.load();
}

gboolean GtkWindowImpl::on_view_press(GtkWidget*, GdkEventButton* ev, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (ev->type != GDK_BUTTON_PRESS || ev->button != GDK_BUTTON_PRIMARY || !w->resizes_from_edges()) return FALSE;
  auto edge = edge_under(w->window_, ev->x_root, ev->y_root);
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(GTK_WINDOW(w->window_), gdk_edge(*edge), static_cast<gint>(ev->button),
                               static_cast<gint>(ev->x_root), static_cast<gint>(ev->y_root), ev->time);
  return TRUE;  // the page never sees the press
}

gboolean GtkWindowImpl::on_view_motion(GtkWidget* view, GdkEventMotion* ev, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  auto edge = w->resizes_from_edges() ? edge_under(w->window_, ev->x_root, ev->y_root) : std::nullopt;
  GdkWindow* gw = gtk_widget_get_window(view);
  if (!gw) return FALSE;
  if (edge) {
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(view), edge_cursor_name(*edge));
    gdk_window_set_cursor(gw, cursor);
    if (cursor) g_object_unref(cursor);
    w->edge_cursor_ = true;
    return TRUE;  // the page keeps its own pointer for its own area
  }
  if (w->edge_cursor_) {
    // Back inside: the plain pointer until the page sets its own again.
    gdk_window_set_cursor(gw, nullptr);
    w->edge_cursor_ = false;
  }
  return FALSE;
}

// A 12-px red circle in a 14-px box, with a cross while the pointer is over it.
constexpr int kCloseButtonBox = 14;

gboolean GtkWindowImpl::on_close_button_draw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  const double c = kCloseButtonBox / 2.0;
  cairo_arc(cr, c, c, 6, 0, 2 * G_PI);
  cairo_set_source_rgb(cr, 0xFF / 255.0, 0x5F / 255.0, 0x57 / 255.0);
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.12);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  if (w->close_hover_) {
    cairo_set_source_rgba(cr, 0.3, 0, 0, 0.75);
    cairo_set_line_width(cr, 1.2);
    cairo_move_to(cr, c - 2.5, c - 2.5);
    cairo_line_to(cr, c + 2.5, c + 2.5);
    cairo_move_to(cr, c + 2.5, c - 2.5);
    cairo_line_to(cr, c - 2.5, c + 2.5);
    cairo_stroke(cr);
  }
  return TRUE;
}

gboolean GtkWindowImpl::on_close_button_crossing(GtkWidget* widget, GdkEventCrossing* ev, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->close_hover_ = ev->type == GDK_ENTER_NOTIFY;
  gtk_widget_queue_draw(widget);
  return FALSE;
}

gboolean GtkWindowImpl::on_close_button_release(GtkWidget*, GdkEventButton* ev, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (ev->button != GDK_BUTTON_PRIMARY) return FALSE;
  // As the system's close button: the app's close rule decides.
  w->raise_close_request();
  return TRUE;
}

gboolean GtkWindowImpl::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                        WebKitHitTestResult*, gpointer) {
  return TRUE;  // no browser context menu
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      // Our own pages stay in this view; nothing opens a second one.
      if (w->keep_out_of_view(action, new_window)) {
        webkit_policy_decision_ignore(decision);
      } else {
        webkit_policy_decision_use(decision);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

bool GtkWindowImpl::keep_out_of_view(WebKitNavigationAction* action, bool new_window) {
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  const char* frame = webkit_navigation_action_get_frame_name(action);
  detail::NavigationRequest request;
  request.uri = uri;
  request.new_window = new_window;
  request.frame_name = frame ? frame : "";
  request.link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  request.ctrl_or_shift = (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  switch (detail::decide_navigation(request)) {
    case detail::NavigationVerdict::Allow:
      return false;
    case detail::NavigationVerdict::OpenExternally:
      LOG_INFO("window ", label(), ": opening ", uri, " with the default application");
      if (auto r = open_with_default(app_, uri); !r) {
        LOG_WARN("window ", label(), ": cannot open ", uri, ": ", r.error());
      }
      return true;
    case detail::NavigationVerdict::Refuse:
      break;
  }
  LOG_WARN("window ", label(), ": navigation to ", uri.empty() ? "(none)" : uri, " refused");
  return true;
}

GtkWidget* GtkWindowImpl::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // no pop-up windows
}

void GtkWindowImpl::on_web_process_terminated(WebKitWebView*,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                         : "was ended";
  // Ended by us for a fresh one, it was logged once already.
  if (!w->backend_.replacing_web_process()) LOG_WARN("window ", w->label(), ": the web process ", why);
  // Nothing listens in this view any more: events wait for the page of the
  // view that replaces it, not only from when that view is built.
  w->page_loaded_ = false;
  w->page_committed_ = false;
  w->stop_waiting_for_ready();
  w->note_page_loading();
  // Every view sharing the process reports it; the backend rebuilds them all once.
  w->backend_.web_process_lost();
}

// ---- window operations (main thread, window alive) ---------------------------

void GtkWindowImpl::map_at_requested_place() {
  const bool was_mapped = gtk_widget_get_mapped(window_);
  if (!was_mapped && desc_.show_once_painted) veil();
  if (!was_mapped) {
    int x = requested_x_, y = requested_y_, w = 0, h = 0;
    if (!has_requested_pos_) gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    backend_.placement().mapping(GTK_WINDOW(window_), desc_, {x, y, w, h});
  }
  gtk_widget_show_all(window_);
  // Window managers keep a newly mapped window on screen; a place asked for
  // that reaches past the edge (a panel one point above its monitor) is
  // asked for again once the window is mapped. Mapped, the move goes to the
  // server as it stands: GTK drops a request for the place it last asked for
  // while hidden, though the user may have dragged the window away since.
  if (!was_mapped && has_requested_pos_) gtk_window_move(GTK_WINDOW(window_), requested_x_, requested_y_);
}

void GtkWindowImpl::show_impl() {
  map_at_requested_place();
  if (desc_.focus) {
    backend_.present_with_kept_token(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }
}

void GtkWindowImpl::hide_impl() {
  gtk_widget_hide(window_);
  // The next show veils it anew.
  if (veiled_) unveil();
}

// ---- shown once painted -------------------------------------------------------
//
// A view that was hidden shows the frame it last drew until its page paints
// again, and its page does not paint while hidden: a window shown again would
// come up with what it showed before, for as long as its page takes (on a
// busy machine, long enough to be clicked). Veiled, the window is mapped with
// an empty shape, so that its page is visible and paints while nothing of it
// is on the screen; its page says when it has painted a frame, the window is
// drawn once more with that frame, and only then does it take its shape.

void GtkWindowImpl::veil() {
  stop_veil_waits();
  veiled_ = true;
  ++paint_probe_;
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  apply_corner_shape(w, h);
  // Sent after every event the page was sent before the show: the frame it
  // answers for has them in.
  send_paint_probe(paint_probe_);
  auto* weak = new std::weak_ptr<Window>(weak_from_this());
  veil_timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, Window::kPaintedShowWaitMs,
      +[](gpointer p) -> gboolean {
        auto alive = static_cast<std::weak_ptr<Window>*>(p)->lock();
        if (!alive || alive->destroyed()) return G_SOURCE_REMOVE;
        auto* w = static_cast<GtkWindowImpl*>(alive.get());
        w->veil_timer_ = 0;
        if (w->veiled_) {
          LOG_WARN("window ", w->label(), ": its page has not painted ", Window::kPaintedShowWaitMs,
                   " ms after the window was shown; it shows as it is");
          w->unveil();
        }
        return G_SOURCE_REMOVE;
      },
      weak, +[](gpointer p) { delete static_cast<std::weak_ptr<Window>*>(p); });
}

void GtkWindowImpl::page_painted(std::uint64_t probe) {
  if (!veiled_ || probe != paint_probe_ || !window_ || veil_clock_) return;
  // The page's frame has reached this process (it was sent before the answer);
  // the window's next paint draws it, and then the window may be seen.
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window_);
  if (!clock) {
    unveil();
    return;
  }
  veil_clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
  veil_after_paint_ = g_signal_connect(clock, "after-paint", G_CALLBACK(on_veil_after_paint), this);
  gtk_widget_queue_draw(window_);
}

void GtkWindowImpl::on_veil_after_paint(GdkFrameClock*, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  if (w->veiled_) w->unveil();
}

void GtkWindowImpl::unveil() {
  stop_veil_waits();
  veiled_ = false;
  if (!window_) return;
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  apply_corner_shape(w, h);
}

void GtkWindowImpl::stop_veil_waits() {
  if (veil_timer_) g_source_remove(veil_timer_);
  veil_timer_ = 0;
  if (veil_clock_) {
    g_signal_handler_disconnect(veil_clock_, veil_after_paint_);
    g_object_unref(veil_clock_);
  }
  veil_clock_ = nullptr;
  veil_after_paint_ = 0;
}

void GtkWindowImpl::set_focus_impl() {
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_accept_focus(win, TRUE);
  if (!gtk_widget_get_visible(window_)) map_at_requested_place();
  guint32 stamp = GDK_CURRENT_TIME;
  GdkWindow* gw = gtk_widget_get_window(window_);
  if (gw && GDK_IS_X11_WINDOW(gw)) stamp = gdk_x11_get_server_time(gw);
  backend_.present_with_kept_token(win);
  gtk_window_present_with_time(win, stamp);
  backend_.placement().focusing(win, desc_, stamp);
}

void GtkWindowImpl::minimize_impl() { gtk_window_iconify(GTK_WINDOW(window_)); }

void GtkWindowImpl::unminimize_impl() { gtk_window_deiconify(GTK_WINDOW(window_)); }

void GtkWindowImpl::center_impl() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* gw = gtk_widget_get_window(window_);
  GdkMonitor* monitor = gw ? gdk_display_get_monitor_at_window(display, gw) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
}

void GtkWindowImpl::close_impl() { raise_close_request(); }

void GtkWindowImpl::destroy_impl() {
  gtk_widget_destroy(window_);  // "destroy" clears the pointers
}

void GtkWindowImpl::set_fullscreen_impl(bool on) {
  if (on) {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
}

void GtkWindowImpl::set_always_on_top_impl(bool on) { gtk_window_set_keep_above(GTK_WINDOW(window_), on); }

void GtkWindowImpl::set_visible_on_all_workspaces_impl(bool on) {
  if (on) {
    gtk_window_stick(GTK_WINDOW(window_));
  } else {
    gtk_window_unstick(GTK_WINDOW(window_));
  }
}

void GtkWindowImpl::set_skip_taskbar_impl(bool on) { gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), on); }

void GtkWindowImpl::set_decorated_impl(bool on) {
  gtk_window_set_decorated(GTK_WINDOW(window_), on);
  decorated_ = on;
}

// The window manager answers with a window-state event, which keeps
// is_maximized current.
Result<void> GtkWindowImpl::maximize_impl() {
  gtk_window_maximize(GTK_WINDOW(window_));
  return {};
}

Result<void> GtkWindowImpl::unmaximize_impl() {
  gtk_window_unmaximize(GTK_WINDOW(window_));
  return {};
}

void GtkWindowImpl::set_position_impl(Position p) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  requested_x_ = static_cast<int>(std::lround(p.x));
  requested_y_ = static_cast<int>(std::lround(p.y));
  has_requested_pos_ = true;
  gtk_window_move(GTK_WINDOW(window_), requested_x_, requested_y_);
  // GTK keeps the place of a window never mapped for its first map; its X
  // window goes there now too, so it stands where it was put from the start
  // (a window whose page loads on demand may stay unmapped a long time).
  if (!gtk_widget_get_mapped(window_)) {
    if (GdkWindow* gw = gtk_widget_get_window(window_)) gdk_window_move(gw, requested_x_, requested_y_);
  }
  follow_desk_scale(p.x, p.y);
}

// A window put on a monitor that the desk scales but XWayland shows pixel for
// pixel is drawn at that monitor's scale, when it follows the desk scale: each
// of its points is that many pixels, its page as much larger. Its monitor is the one its centre falls on
// at that monitor's scale (its top left may lie above a monitor, a panel
// taller than it centred there). One that covers its monitor holds the
// monitor's own pixels and is sized in them.
void GtkWindowImpl::follow_desk_scale(double x, double y) {
  if (!desc_.follows_desk_scale) return;
  double scale = 1;
  if (auto monitors = current_monitors(app_)) {
    for (const Monitor& m : *monitors) {
      const double s = m.desk_scale > 0 ? m.desk_scale : 1;
      const double cx = x + asked_w_ * s / 2, cy = y + asked_h_ * s / 2;
      if (cx < m.x || cy < m.y || cx >= static_cast<double>(m.x) + m.width || cy >= static_cast<double>(m.y) + m.height)
        continue;
      const bool covers = asked_w_ >= m.width && asked_h_ >= m.height;
      if (!covers) scale = s;
      break;
    }
  }
  if (!(scale > 0) || scale == desk_scale_) return;
  desk_scale_ = scale;
  if (asked_w_ > 0 && asked_h_ > 0) {
    const int w = to_px(asked_w_ * scale), h = to_px(asked_h_ * scale);
    apply_size_limits(w, h);
    gtk_window_resize(GTK_WINDOW(window_), w, h);
  }
  if (view_) set_desk_zoom(view_, scale);
  LOG_DEBUG(label(), ": drawn at the desk scale ", scale);
}

void GtkWindowImpl::set_size_impl(Size s) {
  asked_w_ = s.width;
  asked_h_ = s.height;
  // Resized in place: its centre may now fall on another monitor.
  if (has_requested_pos_) follow_desk_scale(requested_x_, requested_y_);
  const int w = to_px(s.width * desk_scale_), h = to_px(s.height * desk_scale_);
  const bool no_area = !(s.width > 0 && s.height > 0);
  if (no_area != no_area_) {
    no_area_ = no_area;
    apply_corner_shape(w, h);
  }
  apply_size_limits(w, h);
  gtk_window_resize(GTK_WINDOW(window_), w, h);
}

void GtkWindowImpl::set_ignore_cursor_events_impl(bool ignore) {
  ignore_cursor_ = ignore;
  apply_input_shape();
}

void GtkWindowImpl::reload_impl() {
  if (!view_) return;  // none while the view is rebuilt
  // The load starts (and says so) later: events sent from now on are for the
  // new page, not the going one.
  page_committed_ = false;
  stop_waiting_for_ready();
  note_page_loading();
  webkit_web_view_reload(view_);
}

void GtkWindowImpl::hide_then_impl(std::function<void()> hidden) {
  {
    if (!window_ || !gtk_widget_get_mapped(window_)) {
      if (window_) gtk_widget_hide(window_);
      hidden();
      return;
    }
    // Answered by the window's UnmapNotify, or after a second should the
    // window system never send it; whichever comes first, once.
    struct Wait {
      std::function<void()> hidden;
      GtkWidget* widget;
      gulong handler = 0;
      guint timer = 0;
      void finish() {
        if (handler) g_signal_handler_disconnect(widget, handler);
        if (timer) g_source_remove(timer);
        auto done = std::move(hidden);
        g_object_unref(widget);
        delete this;
        done();
      }
    };
    auto* wait = new Wait{std::move(hidden), GTK_WIDGET(g_object_ref(window_))};
    wait->handler = g_signal_connect(window_, "unmap-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                                       static_cast<Wait*>(p)->finish();
                                       return FALSE;
                                     }),
                                     wait);
    wait->timer = g_timeout_add(1000, +[](gpointer p) -> gboolean {
      auto* w = static_cast<Wait*>(p);
      w->timer = 0;
      w->finish();
      return G_SOURCE_REMOVE;
    }, wait);
    gtk_widget_hide(window_);
  }
}

void GtkWindowImpl::when_shown_impl(std::function<void(bool, ShownAt)> shown) {
  if (!window_ || gtk_widget_get_mapped(window_)) {
    shown(window_ != nullptr, ShownAt::clock::now());
    return;
  }
  // The moment is the server's: its notice is heard on a connection of its
  // own, while the map event below waits for the main loop, which a view
  // coming on screen may hold up.
  std::shared_ptr<x11map::MapStamp> stamp;
  gtk_widget_realize(window_);
  GdkWindow* gw = gtk_widget_get_window(window_);
  if (gw && GDK_IS_X11_WINDOW(gw))
    stamp = x11map::MapStamp::watch(gdk_display_get_name(gdk_window_get_display(gw)),
                                    static_cast<std::uint32_t>(gdk_x11_window_get_xid(gw)),
                                    std::chrono::milliseconds(Window::kShownWaitMs));
  // Answered by the window's MapNotify, or once the wait is over should the
  // window system never send it; whichever comes first, once.
  struct Wait {
    std::function<void(bool, ShownAt)> shown;
    GtkWidget* widget;
    std::shared_ptr<x11map::MapStamp> stamp;
    gulong handler = 0;
    guint timer = 0;
    void finish(bool heard) {
      if (handler) g_signal_handler_disconnect(widget, handler);
      if (timer) g_source_remove(timer);
      ShownAt at = ShownAt::clock::now();
      bool on_screen = heard;
      // The watch has normally heard of the map first (a moment's grace when
      // both heard it together), and may have heard of it when the main loop
      // has not.
      if (stamp)
        if (auto mapped = stamp->mapped_at(std::chrono::milliseconds(heard ? 200 : 0))) {
          on_screen = true;
          at = std::min(at, *mapped);
        }
      auto done = std::move(shown);
      g_object_unref(widget);
      delete this;
      done(on_screen, at);
    }
  };
  auto* wait = new Wait{std::move(shown), GTK_WIDGET(g_object_ref(window_)), std::move(stamp)};
  wait->handler = g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                                     static_cast<Wait*>(p)->finish(true);
                                     return FALSE;
                                   }),
                                   wait);
  wait->timer = g_timeout_add(Window::kShownWaitMs, +[](gpointer p) -> gboolean {
    auto* w = static_cast<Wait*>(p);
    w->timer = 0;
    w->finish(false);
    return G_SOURCE_REMOVE;
  }, wait);
}

Result<void> GtkWindowImpl::start_dragging_impl() {
  if (!window_ || !gtk_widget_get_mapped(window_)) return {};
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return Error{"no pointer to drag the window with"};
  // The page asks after its press has travelled through the bridge: only a
  // button still down may start a move, or the window would follow a free
  // pointer until the next click.
  GdkModifierType mask = static_cast<GdkModifierType>(0);
  if (GdkWindow* gw = gtk_widget_get_window(window_)) gdk_device_get_state(pointer, gw, nullptr, &mask);
  if (!(mask & GDK_BUTTON1_MASK)) return Error{"the button was released before the drag of window " + label()};
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The page's press has been handled by now: the web view's implicit grab
  // ends so the window manager can take the pointer.
  gdk_seat_ungrab(seat);
  // That let the keyboard go as well; a page recording keys keeps it.
  if (keyboard_grabbed()) {
    if (auto r = seat_grab_keyboard(); !r) LOG_WARN("window ", label(), ": ", r.error());
  }
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

void GtkWindowImpl::set_corner_radius_impl(double) {
  if (!window_) return;
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  apply_corner_shape(w, h);
}

void GtkWindowImpl::apply_corner_shape(int width, int height) {
  GdkWindow* gw = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!gw) return;  // applied once the window is realized
  if (no_area_ || veiled_) {
    // A window of no area shows none (X11 windows are at least one pixel),
    // nor does one veiled until its page has painted.
    cairo_region_t* empty = cairo_region_create();
    gdk_window_shape_combine_region(gw, empty, 0, 0);
    cairo_region_destroy(empty);
    return;
  }
  if (width <= 0 || height <= 0) return;
  const double r = std::min({corner_radius(), width / 2.0, height / 2.0});
  if (r < 1) {
    gdk_window_shape_combine_region(gw, nullptr, 0, 0);
    return;
  }
  // One rectangle per pixel row within the rounded ends, then the middle.
  cairo_region_t* region = cairo_region_create();
  const int rows = static_cast<int>(std::ceil(r));
  for (int y = 0; y < rows; ++y) {
    const double dy = r - (y + 0.5);
    const int inset = static_cast<int>(std::lround(r - std::sqrt(std::max(0.0, r * r - dy * dy))));
    cairo_rectangle_int_t top = {inset, y, width - 2 * inset, 1};
    cairo_rectangle_int_t bottom = {inset, height - 1 - y, width - 2 * inset, 1};
    cairo_region_union_rectangle(region, &top);
    cairo_region_union_rectangle(region, &bottom);
  }
  cairo_rectangle_int_t middle = {0, rows, width, std::max(0, height - 2 * rows)};
  cairo_region_union_rectangle(region, &middle);
  gdk_window_shape_combine_region(gw, region, 0, 0);
  cairo_region_destroy(region);
}

bool GtkWindowImpl::is_visible_impl() const { return gtk_widget_get_visible(window_); }

Position GtkWindowImpl::outer_position_impl() const {
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return {static_cast<double>(x), static_cast<double>(y)};
}

Size GtkWindowImpl::inner_size_impl() const {
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  // In points: a window at a desk scale has that many pixels to each.
  return {w / desk_scale_, h / desk_scale_};
}

double GtkWindowImpl::scale_factor_impl() const { return gtk_widget_get_scale_factor(window_); }

void GtkWindowImpl::set_backdrop_impl(std::shared_ptr<const BackdropPixels> pixels) {
  if (!window_ || !overlay_ || !pixels) return;
  // The page over a still picture is as opaque as the picture: its repaints
  // cannot pile up, and keeping the frames of a full-screen view would double
  // its store and go over it at every repaint.
  if (view_) stop_keeping_frames(view_);
  if (!backdrop_) {
    backdrop_ = gtk_drawing_area_new();
    // No window of its own: it draws into the overlay's pass-through child
    // window, so a press on it reaches the page below. A drawing area with its
    // own window would take every press while the picture is up (a second or
    // more on a 4K monitor, until the page reports its own picture painted).
    gtk_widget_set_has_window(backdrop_, FALSE);
    gtk_widget_set_no_show_all(backdrop_, TRUE);  // shown only while it has a picture
    gtk_widget_set_halign(backdrop_, GTK_ALIGN_FILL);
    gtk_widget_set_valign(backdrop_, GTK_ALIGN_FILL);
    g_signal_connect(backdrop_, "draw", G_CALLBACK(on_backdrop_draw), this);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), backdrop_);
    // Below the window's own buttons, and the page takes the pointer.
    gtk_overlay_reorder_overlay(GTK_OVERLAY(overlay_), backdrop_, 0);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), backdrop_, TRUE);
  }
  release_backdrop_surface();
  // The pixels are in cairo's RGB24 layout already (rows of 4-byte words): the
  // surface reads them where they are.
  auto* data = reinterpret_cast<unsigned char*>(pixels->xrgb.get());
  const int stride = static_cast<int>(pixels->width) * 4;
  if (cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, static_cast<int>(pixels->width)) != stride) return;
  backdrop_surface_ = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_RGB24, static_cast<int>(pixels->width),
                                                          static_cast<int>(pixels->height), stride);
  if (cairo_surface_status(backdrop_surface_) != CAIRO_STATUS_SUCCESS) {
    LOG_WARN("window ", label(), ": cannot make the backdrop's surface");
    release_backdrop_surface();
    return;
  }
  backdrop_pixels_ = std::move(pixels);
  gtk_widget_show(backdrop_);
  gtk_widget_queue_draw(backdrop_);
}

void GtkWindowImpl::clear_backdrop_impl() {
  if (backdrop_) gtk_widget_hide(backdrop_);
  release_backdrop_surface();
}

void GtkWindowImpl::set_window_buttons_inset_impl(Position inset) {
  if (!window_ || !overlay_) return;
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  if (!close_button_) {
    close_button_ = gtk_drawing_area_new();
    gtk_widget_set_size_request(close_button_, kCloseButtonBox, kCloseButtonBox);
    gtk_widget_set_halign(close_button_, GTK_ALIGN_START);
    gtk_widget_set_valign(close_button_, GTK_ALIGN_START);
    gtk_widget_add_events(close_button_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK |
                                             GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(close_button_, "draw", G_CALLBACK(on_close_button_draw), this);
    g_signal_connect(close_button_, "enter-notify-event", G_CALLBACK(on_close_button_crossing), this);
    g_signal_connect(close_button_, "leave-notify-event", G_CALLBACK(on_close_button_crossing), this);
    g_signal_connect(close_button_, "button-release-event", G_CALLBACK(on_close_button_release), this);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), close_button_);
  }
  // macOS grows the title bar to the button's height plus y and centres the
  // buttons in it.
  const int x = static_cast<int>(std::lround(std::max(0.0, inset.x)));
  const int y = static_cast<int>(std::lround(std::max(0.0, inset.y)));
  gtk_widget_set_margin_start(close_button_, x);
  gtk_widget_set_margin_top(close_button_, y / 2);
  gtk_widget_show(close_button_);
}

}  // namespace fw
