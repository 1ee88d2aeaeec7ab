// The frame keeper of a see-through web view on the CPU path (view_frames.h).
#include "gtk/view_frames.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace fw {

namespace {

// On the engine's store: the keeper that knows it.
cairo_user_data_key_t kStoreKey;
// On the view: its keeper. On the view's GDK window: the view.
constexpr const char* kKeeperKey = "fw-frame-keeper";
constexpr const char* kViewKey = "fw-frame-keeper-view";

struct Keeper {
  GtkWidget* view = nullptr;
  // The engine's store while the keeper knows it (not owned: the engine
  // drops it when it makes a new one; store_gone() then forgets it).
  cairo_surface_t* store = nullptr;
  // The page's current picture, the size of the store (owned; made for each
  // store anew).
  cairo_surface_t* frame = nullptr;
  // Set while the keeper has the engine draw (the engine may take a repaint
  // meanwhile, which it is not to handle twice).
  bool finding = false;
  // The background's alpha is 1/255 or, after a forced repaint, 2/255.
  bool second_base = false;
  // Set once the store has been given the page's picture back: the engine
  // may since have laid repaints over it (the page goes on changing while
  // its window is hidden, or before the keeper finds the store again).
  bool given_back = false;

  ~Keeper() {
    // Normally the engine drops its store first; should it not, the store
    // must not call back into a keeper that is gone.
    if (store) cairo_surface_set_user_data(store, &kStoreKey, nullptr, nullptr);
  }
};

void store_gone(void* data) {
  auto* k = static_cast<Keeper*>(data);
  k->store = nullptr;
  if (k->frame) cairo_surface_destroy(k->frame);
  k->frame = nullptr;
}

Keeper* keeper_of(GtkWidget* view) { return static_cast<Keeper*>(g_object_get_data(G_OBJECT(view), kKeeperKey)); }

void set_base(WebKitWebView* view, bool second) {
  GdkRGBA base = {0, 0, 0, (second ? 2.0 : 1.0) / 255.0};
  webkit_web_view_set_background_color(view, &base);
}

// The surface the engine draws the view from: it is asked to draw one pixel
// into a surface that tells which source each drawing used. nullptr while
// it has none (nothing painted yet) or draws from anything but a store of
// the view's size.
struct SourceProbe {
  cairo_t* cr = nullptr;
  cairo_surface_t* found = nullptr;
};

void note_source(cairo_surface_t*, cairo_surface_t*, void* data) {
  auto* p = static_cast<SourceProbe*>(data);
  cairo_pattern_t* source = cairo_get_source(p->cr);
  cairo_surface_t* s = nullptr;
  if (cairo_pattern_get_type(source) == CAIRO_PATTERN_TYPE_SURFACE &&
      cairo_pattern_get_surface(source, &s) == CAIRO_STATUS_SUCCESS)
    p->found = s;
}

cairo_surface_t* engine_store(GtkWidget* view) {
  cairo_surface_t* pixel = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_surface_t* observer = cairo_surface_create_observer(pixel, CAIRO_SURFACE_OBSERVER_NORMAL);
  cairo_t* cr = cairo_create(observer);
  SourceProbe probe{cr, nullptr};
  cairo_surface_observer_add_paint_callback(observer, note_source, &probe);
  cairo_surface_observer_add_fill_callback(observer, note_source, &probe);
  cairo_surface_observer_add_mask_callback(observer, note_source, &probe);
  cairo_rectangle(cr, 0, 0, 1, 1);
  cairo_clip(cr);
  GTK_WIDGET_GET_CLASS(view)->draw(view, cr);
  cairo_destroy(cr);
  cairo_surface_destroy(observer);
  cairo_surface_destroy(pixel);
  cairo_surface_t* s = probe.found;
  if (!s || cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32)
    return nullptr;
  // The store covers the whole view at the device's scale.
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(s, &sx, &sy);
  GtkAllocation a;
  gtk_widget_get_allocation(view, &a);
  if (cairo_image_surface_get_width(s) != std::lround(a.width * sx) ||
      cairo_image_surface_get_height(s) != std::lround(a.height * sy))
    return nullptr;
  return s;
}

// How many pixels of a rectangle the engine had repainted, and how many not.
struct Taken {
  long painted = 0;
  long untouched = 0;
};

// Moves what the engine painted into its store within `r` (view points) to
// the frame and empties the store there.
Taken take_painted(Keeper& k, const cairo_rectangle_int_t& r) {
  Taken t;
  if (!k.store || !k.frame || r.width <= 0 || r.height <= 0) return t;
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(k.store, &sx, &sy);
  const int w = cairo_image_surface_get_width(k.store), h = cairo_image_surface_get_height(k.store);
  const int x0 = std::clamp(static_cast<int>(std::floor(r.x * sx)), 0, w);
  const int y0 = std::clamp(static_cast<int>(std::floor(r.y * sy)), 0, h);
  const int x1 = std::clamp(static_cast<int>(std::ceil((r.x + r.width) * sx)), 0, w);
  const int y1 = std::clamp(static_cast<int>(std::ceil((r.y + r.height) * sy)), 0, h);
  if (x0 >= x1 || y0 >= y1) return t;
  cairo_surface_flush(k.store);
  cairo_surface_flush(k.frame);
  unsigned char* store = cairo_image_surface_get_data(k.store);
  unsigned char* frame = cairo_image_surface_get_data(k.frame);
  const int store_stride = cairo_image_surface_get_stride(k.store);
  const int frame_stride = cairo_image_surface_get_stride(k.frame);
  for (int y = y0; y < y1; ++y) {
    auto* from = reinterpret_cast<std::uint32_t*>(store + static_cast<std::ptrdiff_t>(y) * store_stride);
    auto* to = reinterpret_cast<std::uint32_t*>(frame + static_cast<std::ptrdiff_t>(y) * frame_stride);
    for (int x = x0; x < x1; ++x) {
      if (from[x] == 0) {
        ++t.untouched;
        continue;
      }
      to[x] = from[x];
      from[x] = 0;
      ++t.painted;
    }
  }
  if (t.painted) {
    cairo_surface_mark_dirty_rectangle(k.store, x0, y0, x1 - x0, y1 - y0);
    cairo_surface_mark_dirty_rectangle(k.frame, x0, y0, x1 - x0, y1 - y0);
  }
  return t;
}

cairo_rectangle_int_t whole_view(GtkWidget* view) {
  GtkAllocation a;
  gtk_widget_get_allocation(view, &a);
  return {0, 0, a.width, a.height};
}

// Has the engine paint the whole page again: a new background does that.
void force_repaint(Keeper& k) {
  k.second_base = !k.second_base;
  set_base(WEBKIT_WEB_VIEW(k.view), k.second_base);
}

// Finds the engine's store when the keeper does not know it yet: the engine
// makes a new one at each new size, and the keeper lets go of it while the
// view is hidden. All it holds is the page's picture (painted over nothing
// since it was made, or given back), and goes to a new frame.
void know_store(Keeper& k) {
  if (k.store || k.finding) return;
  k.finding = true;
  cairo_surface_t* s = engine_store(k.view);
  k.finding = false;
  if (!s || k.store) return;
  cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(s),
                                                      cairo_image_surface_get_height(s));
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(s, &sx, &sy);
  cairo_surface_set_device_scale(frame, sx, sy);
  if (cairo_surface_status(frame) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(s, &kStoreKey, &k, store_gone) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(frame);
    return;
  }
  k.store = s;
  k.frame = frame;
  take_painted(k, whole_view(k.view));
  // A store given back may hold repaints piled on the picture it was given:
  // the store is now empty, and the whole page is painted into it anew, so
  // that the frame is exact again from the next repaint on.
  if (k.given_back) {
    k.given_back = false;
    force_repaint(k);
  }
}

// The engine asks for the rectangles it has repainted to be drawn: they are
// taken at once, before another repaint can land on them.
void on_invalidate(GdkWindow* window, cairo_region_t* region) {
  auto* view = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), kViewKey));
  Keeper* k = view ? keeper_of(view) : nullptr;
  if (!k || k->finding) return;
  know_store(*k);
  cairo_rectangle_int_t r;
  cairo_region_get_extents(region, &r);
  const Taken t = take_painted(*k, r);
  // The engine asks for the whole view after it has scrolled it: the store's
  // pixels moved, but only the strip that came into view was painted. The
  // frame cannot follow the move, so the whole page is painted again (a new
  // background makes the engine do that).
  const cairo_rectangle_int_t all = whole_view(view);
  if (t.painted && t.untouched && r.x <= 0 && r.y <= 0 && r.x + r.width >= all.width &&
      r.y + r.height >= all.height)
    force_repaint(*k);
}

void on_view_realize(GtkWidget* view, gpointer) {
  GdkWindow* window = gtk_widget_get_window(view);
  // Only the view's own window tells what the engine repaints.
  if (!window || !gtk_widget_get_has_window(view)) return;
  g_object_set_data(G_OBJECT(window), kViewKey, view);
  gdk_window_set_invalidate_handler(window, on_invalidate);
}

// Hands the engine its store back as the page's current picture, as it
// would hold it without the keeper, and lets the frame go.
void give_back(Keeper& k) {
  if (!k.store) return;
  if (k.frame) {
    cairo_t* cr = cairo_create(k.store);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, k.frame, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  cairo_surface_set_user_data(k.store, &kStoreKey, nullptr, nullptr);  // store_gone() lets the frame go
  k.given_back = true;
}

// A hidden view draws nothing, but the engine keeps its store as long as the
// view lives: the frame would double it for every window ever shown. The
// store takes the picture back and the frame is made anew when the view
// shows again.
void on_view_unmap(GtkWidget* view, gpointer) {
  if (Keeper* k = keeper_of(view)) give_back(*k);
}

gboolean before_engine_draws(GtkWidget* view, cairo_t* cr, gpointer) {
  Keeper* k = keeper_of(view);
  if (!k) return FALSE;
  know_store(*k);
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  const int left = static_cast<int>(std::floor(x1)), top = static_cast<int>(std::floor(y1));
  take_painted(*k, {left, top, static_cast<int>(std::ceil(x2)) - left, static_cast<int>(std::ceil(y2)) - top});
  return FALSE;  // the engine draws its (now empty) store
}

gboolean after_engine_draws(GtkWidget* view, cairo_t* cr, gpointer) {
  Keeper* k = keeper_of(view);
  if (!k || !k->frame) return FALSE;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, k->frame, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

}  // namespace

void keep_exact_frames(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  if (keeper_of(widget)) return;
  auto* k = new Keeper;
  k->view = widget;
  g_object_set_data_full(G_OBJECT(widget), kKeeperKey, k, [](gpointer p) { delete static_cast<Keeper*>(p); });
  set_base(view, false);
  g_signal_connect(widget, "draw", G_CALLBACK(before_engine_draws), nullptr);
  g_signal_connect_after(widget, "draw", G_CALLBACK(after_engine_draws), nullptr);
  g_signal_connect_after(widget, "realize", G_CALLBACK(on_view_realize), nullptr);
  g_signal_connect(widget, "unmap", G_CALLBACK(on_view_unmap), nullptr);
  if (gtk_widget_get_realized(widget)) on_view_realize(widget, nullptr);
}

void stop_keeping_frames(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  Keeper* k = keeper_of(widget);
  if (!k) return;
  give_back(*k);
  g_object_set_data(G_OBJECT(widget), kKeeperKey, nullptr);  // the handlers find no keeper from now on
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
}

}  // namespace fw
