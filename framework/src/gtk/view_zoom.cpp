#include "gtk/view_zoom.h"

#include <cmath>
#include <unordered_map>

#include "framework/log.h"

namespace fw {

namespace {

constexpr const char* kLogTarget = "framework::gtk";

// The engine's own rule (WebKitWebViewBase's refreshInternalScaling).
constexpr double kBaseDpi = 96;
constexpr double kScaleSlack = 0.02;

// GTK's font DPI in dots per inch; not positive when it has none.
double font_dpi() {
  int dpi = -1;
  g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &dpi, nullptr);
  return dpi / 1024.0;
}

// The scale the engine gives a view that has `scale` once it sees `dpi`. A
// DPI that is not positive is not taken up here.
double engine_scale(double scale, double dpi) {
  if (!(dpi > 0)) return scale;
  const double wanted = dpi / kBaseDpi;
  return std::abs(wanted / scale - 1) > kScaleSlack ? wanted : scale;
}

struct ViewZoom {
  double scale = 1;       // the engine's, from the font DPI
  double desk_scale = 1;  // the monitor's, where the desk leaves it to the view
};

// Every live view with the scale the engine has given it (main thread only).
std::unordered_map<WebKitWebView*, ViewZoom>& views() {
  static std::unordered_map<WebKitWebView*, ViewZoom> v;
  return v;
}

void apply(WebKitWebView* view, const ViewZoom& z) {
  // The level is a factor over the engine's scale: at 1 / scale the page is
  // zoomed by 1.
  webkit_web_view_set_zoom_level(view, z.desk_scale / z.scale);
}

void on_font_dpi_changed(GObject*, GParamSpec*, gpointer) {
  const double dpi = font_dpi();
  // The engine watches the same setting; whether it has taken the new DPI up
  // yet or not, the page ends at 1: its change multiplies the zoom by the
  // ratio of the new scale to the old.
  for (auto& [view, zoom] : views()) {
    const double next = engine_scale(zoom.scale, dpi);
    if (next == zoom.scale) continue;
    zoom.scale = next;
    apply(view, zoom);
  }
  LOG_DEBUG("font DPI ", dpi, ": pages kept at one CSS pixel per point");
}

}  // namespace

void keep_css_pixels_at_points(WebKitWebView* view) {
  static const bool watching = [] {
    g_signal_connect(gtk_settings_get_default(), "notify::gtk-xft-dpi", G_CALLBACK(on_font_dpi_changed), nullptr);
    return true;
  }();
  (void)watching;
  // The engine took the DPI of this moment up as it made the view.
  const ViewZoom zoom{engine_scale(1, font_dpi()), 1};
  views()[view] = zoom;
  g_object_weak_ref(G_OBJECT(view), [](gpointer, GObject* gone) { views().erase(reinterpret_cast<WebKitWebView*>(gone)); },
                    nullptr);
  if (zoom.scale != 1) apply(view, zoom);
}

void set_desk_zoom(WebKitWebView* view, double desk_scale) {
  auto it = views().find(view);
  if (it == views().end() || !(desk_scale > 0) || it->second.desk_scale == desk_scale) return;
  it->second.desk_scale = desk_scale;
  apply(view, it->second);
}

}  // namespace fw
