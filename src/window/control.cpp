/*
 * Looks up monitors, windows and panels by id or label, places and shows the panels, and tracks
 * which panel pages have loaded. A failed window or panel lookup is logged where it happens, so
 * the functions above it only pass the failure on. Page tracking uses a map the caller owns:
 * note_page_loaded writes a page number per label, and every_page_loaded sets those numbers
 * against the windows now alive.
 */
#include "window/control.h"

#include <vector>

#include "lib/labels.h"
#include "lib/state.h"
#include "lib/texts.h"

namespace vr_screenshot_lib::window::control {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::window::control";
}  // namespace

// Reads the copy of the monitor list, so a worker that holds AppState never
// waits here for the main thread (which may be waiting for AppState).
std::optional<fw::Monitor> find_monitor(fw::App& app, const std::string& id) {
  auto monitors = fw::current_monitors(app);
  if (!monitors) {
    LOG_ERROR("could not list the monitors: ", monitors.error());
    return std::nullopt;
  }
  // Ids are compared as text, so "01" does not find monitor 1.
  for (const auto& m : *monitors)
    if (id == "primary" ? m.is_primary : std::to_string(m.id) == id) return m;
  return std::nullopt;
}

fw::Result<std::shared_ptr<fw::Window>> find_window(fw::App& app, const std::string& label) {
  auto window = app.get_window(label);
  if (!window) {
    const std::string missing = texts::window_not_found(label);
    LOG_ERROR(missing);
    return fw::fail(missing);
  }
  return window;
}

fw::Result<ostrel_nspanel::RawNSPanel> find_panel(fw::App& app, const std::string& label, const std::string& missing) {
  auto p = ostrel_nspanel::get_webview_panel(app, label);
  if (!p) {
    LOG_ERROR(missing);
    return fw::fail(missing);
  }
  return p;
}

fw::Result<void> show_multi_screen_panel(fw::App& app, const std::string& label, const std::string& mode) {
  auto window = find_window(app, label);
  if (!window) return fw::fail(window.error());
  const std::string id = labels::monitor_id_of(label);
  // An empty or "primary" id skips the lookup, and the window is shown where it already stands.
  if (auto m = id.empty() || id == "primary" ? std::nullopt : find_monitor(app, id)) {
    double x = m->x, y = m->y - 1;
    if (mode != "fullscreen") {
      // In the monitor's points, as many pixels each as its desk scale says.
      const double s = m->desk_scale;
      // 210 is half the dialog's 420 points. On a monitor at x = 0 that is 1920 wide, x becomes
      // 750 at desk scale 1 and 540 at 2.
      x += m->width / 2.0 - 210 * s;
      y = m->y + m->height / 2.0 - 201 * s;
    }
    (*window)->set_position({x, y});
  }
  // Looked up after the move, so the panel appears in its new place; if this fails, the window has
  // still moved.
  auto panel = find_panel(app, label, texts::panel_not_found(label));
  if (!panel) return fw::fail(panel.error());
  panel->show();
  LOG_INFO("[show_multi_screen_panel] 显示多屏面板: ", label);
  return {};
}

fw::Result<void> show_panel(fw::App& app, const std::string& label) {
  auto panel = find_panel(app, label, texts::panel_not_found(label));
  if (!panel) return fw::fail(panel.error());
  panel->show();
  return {};
}

fw::Result<bool> has_show_window(fw::App& app, const std::string& label) {
  auto panel = find_panel(app, label, texts::kPanelNotFound);
  if (!panel) return fw::fail(panel.error());
  return panel->is_visible();
}

bool note_page_loaded(fw::App& app, LoadedPages& loaded, PanelKind is_panel, const std::string& label) {
  if (!is_panel(label)) return false;
  auto window = app.get_window(label);
  if (!window || window->destroyed()) return false;
  // Replaces the number noted for an earlier page of this label, so repeated reports leave one
  // entry.
  loaded[label] = window->page_generation();
  return true;
}

bool every_page_loaded(fw::App& app, const LoadedPages& loaded, PanelKind is_panel) {
  std::vector<PanelPage> panels;
  // Destroyed windows still in the list are left out, so they cannot hold up the answer.
  for (const auto& w : app.windows())
    if (is_panel(w->label()) && !w->destroyed()) panels.push_back({w->label(), w->page_generation()});
  return screenshot_panel_loaded(loaded, panels);
}

}  // namespace vr_screenshot_lib::window::control
