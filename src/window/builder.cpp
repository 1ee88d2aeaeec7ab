#include "window/builder.h"

#include <optional>

#include "commands/win.h"
#include "framework/log.h"
#include "framework/monitors.h"
#include "lib/labels.h"
#include "lib/texts.h"
#include "window/panel.h"

namespace vr_screenshot_lib::window::builder {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::window::builder";

enum class Family { Fullscreen, Dialog, Toast, RecorderBar, MobileWrap, Preview, Settings, Chooser };

// Settings every window shares: a transparent window whose first click acts at once.
fw::WindowDesc base(std::string label, std::string page, std::string title = {}) {
  fw::WindowDesc d;
  d.label = std::move(label);
  d.url = std::move(page);
  d.title = std::move(title);
  d.transparent = true;
  d.accept_first_mouse = true;
  return d;
}

void title_bar_overlay(fw::WindowDesc& d) {
  d.title_bar_style = "Overlay";
  d.hidden_title = true;
}

fw::WindowDesc& apply_family(fw::WindowDesc& d, Family f) {
  if (f == Family::Chooser) {
    // On top, shown and focused when built. The page draws its own title bar
    // and close button, as the settings windows' pages do.
    apply_family(d, Family::Settings);
    d.decorations = false;
    d.always_on_top = true;
    d.visible = true;
    d.follows_desk_scale = true;
    return d;
  }
  const bool panel = f != Family::Preview && f != Family::Settings;
  d.resizable = d.minimizable = (f == Family::Preview);
  d.maximizable = d.closable = !panel;
  d.decorations = !panel;
  d.shadow = !panel || f == Family::Dialog;
  d.always_on_top = panel;
  d.visible = panel;
  // Panels never take the focus when built; they are shown on request.
  d.focus = !panel;
  d.center = f == Family::Fullscreen || f == Family::MobileWrap || !panel;
  // The panels placed in their monitor's points, at its desk scale there.
  d.follows_desk_scale = f == Family::Toast || f == Family::Dialog || f == Family::MobileWrap;
  // The HUD look (dialog and windows) and the plain overlay title bar are one on
  // this platform.
  apply_mac_hud_effect(d);
  return d;
}

bool on_all_workspaces(Family f) { return f != Family::Fullscreen && f != Family::RecorderBar && f != Family::MobileWrap; }

constexpr const char* kChooser = labels::kChooseWrapWindow;

Built create(fw::App& app, const fw::WindowDesc& d, Family f) {
  auto w = app.create_window(d);
  if (!w) return fw::fail("could not build " + d.label + ": " + w.error());
  if (on_all_workspaces(f)) (*w)->set_visible_on_all_workspaces(true);
  return w;
}

Built sized_window(fw::App& app, fw::WindowDesc d) {
  auto w = create(app, apply_family(d, Family::Settings), Family::Settings);
  if (w) (*w)->set_size({d.width, d.height});
  return w;
}

fw::WindowDesc sized(fw::WindowDesc d, double w, double h) {
  d.width = w;
  d.height = h;
  return d;
}

// Rarely used windows hold no page until something leads to them: each page
// costs the web process its own heap, DOM and styles.
fw::WindowDesc on_demand(fw::WindowDesc d) {
  d.page_on_demand = true;
  return d;
}

}  // namespace

std::optional<fw::Monitor> chooser_monitor(fw::App& app) {
  auto monitors = fw::list_monitors(app);
  if (!monitors || monitors->empty()) return std::nullopt;
  if (auto p = fw::cursor_position(app)) {
    for (const auto& m : *monitors) {
      const double f = m.scale_factor > 0 ? m.scale_factor : 1.0;
      const double x = p->x / f, y = p->y / f;
      if (x >= m.x && y >= m.y && x < static_cast<double>(m.x) + m.width && y < static_cast<double>(m.y) + m.height)
        return m;
    }
  }
  for (const auto& m : *monitors)
    if (m.is_primary) return m;
  return monitors->front();
}

fw::Position chooser_position(const fw::Monitor& m) {
  // Centred by its points' size: as many pixels each as the monitor's desk scale.
  const double s = m.desk_scale;
  return {m.x + m.width / 2.0 - 548 * s, m.y + m.height / 2.0 - 302 * s};
}
void apply_macos_traffic_lights(fw::Window& window, double y) { window.set_window_buttons_inset({16, y}); }

fw::WindowDesc& apply_mac_hud_effect(fw::WindowDesc& desc) {
  title_bar_overlay(desc);
  return desc;
}

fw::WindowDesc fullscreen_panel_desc(std::string label, std::string page, double x, double y, double width,
                                     double height) {
  auto d = sized(base(std::move(label), std::move(page)), width, height);
  apply_family(d, Family::Fullscreen);
  d.x = x;
  d.y = y - 1;
  return d;
}

fw::WindowDesc dialog_panel_desc(std::string label, double x, double y, double width, double height) {
  auto d = sized(base(std::move(label), "/dialog.html"), 420, 240);
  apply_family(d, Family::Dialog);
  d.page_on_demand = true;
  d.x = x + width / 2 - 210;
  d.y = y + height / 2 - 200;
  return d;
}

fw::WindowDesc preview_window_desc(std::string label, double x, double y, double width, double height) {
  auto d = sized(base(std::move(label), "/preview.html", texts::kPreviewTitle), 1280, 720);
  apply_family(d, Family::Preview);
  d.page_on_demand = true;
  d.x = x + width / 2 - 640;
  d.y = y + height / 2 - 360;
  return d;
}

fw::WindowDesc shortcut_window_desc() {
  return on_demand(sized(base(labels::kShortcutWindow, "/shortcut", texts::kShortcutTitle), 420, 220));
}
fw::WindowDesc about_window_desc() { return on_demand(sized(base(labels::kAboutWindow, "/about", texts::kAboutTitle), 420, 260)); }
fw::WindowDesc save_window_desc() { return on_demand(sized(base(labels::kSaveWindow, "/save", texts::kSaveTitle), 420, 260)); }
fw::WindowDesc more_setting_window_desc() {
  return on_demand(sized(base(labels::kMoreSettingWindow, "/moreSetting", texts::kMoreSettingTitle), 420, 212));
}
fw::WindowDesc video_crop_window_desc() {
  auto d = on_demand(sized(base(labels::kVideoCropWindow, "/videoCrop.html"), 560, 500));
  // Shown again for each recording: it comes on the screen with its page's
  // new state (the spinner), not with the frame of the last recording.
  d.show_once_painted = true;
  return d;
}

fw::WindowDesc toast_panel_desc() {
  // Loaded when a capture or a recording opens, or by the first notice shown
  // before either (which waits for it).
  auto d = on_demand(sized(base(labels::kToastPanel, "/toast"), 300, 60));
  return apply_family(d, Family::Toast);
}
fw::WindowDesc recorder_bar_panel_desc() {
  // Loaded when the recording overlays open: a recording starts only after a
  // region is chosen on them, so the page is in long before the bar shows.
  auto d = on_demand(sized(base(labels::kRecorderBarPanel, "/recorderBar"), 256, 44));
  return apply_family(d, Family::RecorderBar);
}
fw::WindowDesc choose_wrap_window_desc() {
  auto d = sized(base(kChooser, "/chooseWrap"), 1096, 604);
  return apply_family(d, Family::Chooser);
}

fw::WindowDesc mobile_wrap_window_desc() {
  auto d = sized(base(labels::kMobileWrapWindow, "/mobileWrap"), 0, 0);
  return on_demand(apply_family(d, Family::MobileWrap));
}

Built build_fullscreen_panel(fw::App& app, std::string label, std::string page, double x, double y, double width,
                             double height) {
  auto d = fullscreen_panel_desc(std::move(label), std::move(page), x, y, width, height);
  if (d.url == "/screenRecording.html") {
    // Its page loads when a recording is first asked for (the opening waits
    // for it): most starts of the program record nothing.
    d.page_on_demand = true;
  }
  auto w = create(app, d, Family::Fullscreen);
  if (!w) return w;
  (*w)->set_position({*d.x, *d.y});
  (*w)->set_size({width, height});
  panel::transform_webview_window_to_panel(app, *w, true, width, height);
  return w;
}

Built build_dialog_panel(fw::App& app, std::string label, double x, double y, double width, double height) {
  auto d = dialog_panel_desc(std::move(label), x, y, width, height);
  auto w = create(app, d, Family::Dialog);
  if (!w) return w;
  (*w)->set_position({*d.x, *d.y});
  (*w)->set_size({420, 240});
  fw::App* a = &app;  // the app outlives its windows
  (*w)->add_listener([a](fw::Window& window, fw::WindowEvent& e) {
    if (e.type == fw::WindowEventType::Focused && !e.focused)
      commands::win::hide_dialog_window(*a, window.label());
  });
  panel::transform_webview_window_to_panel(app, *w, true, 420, 240);
  return w;
}

Built build_preview_window(fw::App& app, std::string label, double x, double y, double width, double height) {
  auto d = preview_window_desc(std::move(label), x, y, width, height);
  auto w = create(app, d, Family::Preview);
  if (!w) return w;
  (*w)->set_size({1280, 720});
  (*w)->set_position({*d.x, *d.y});
  // Its title bar is the page's, drawn over the content with the window's own
  // buttons at the traffic-light inset; the window manager draws no frame. The
  // window still resizes from its edges, and its corners are rounded as the
  // page's background is.
  (*w)->set_decorated(false);
  (*w)->set_corner_radius(kPreviewCornerRadius);
  return w;
}

namespace {
// The shortcut, save, more-setting and about windows: the page draws the
// whole frame (its 48-px title bar is the drag area, its close button hides
// the window), so the window manager draws none, and the corners are
// rounded as the page's background is.
Built frameless_settings_window(fw::App& app, fw::WindowDesc d) {
  apply_family(d, Family::Settings);
  d.decorations = false;
  auto w = create(app, d, Family::Settings);
  if (!w) return w;
  (*w)->set_size({d.width, d.height});
  (*w)->set_corner_radius(kSettingsCornerRadius);
  return w;
}
}  // namespace

Built build_shortcut_window(fw::App& app) { return frameless_settings_window(app, shortcut_window_desc()); }
Built build_about_window(fw::App& app) { return frameless_settings_window(app, about_window_desc()); }
Built build_save_window(fw::App& app) { return frameless_settings_window(app, save_window_desc()); }
Built build_more_setting_window(fw::App& app) { return frameless_settings_window(app, more_setting_window_desc()); }
Built build_video_crop_window(fw::App& app) {
  auto w = sized_window(app, video_crop_window_desc());
  if (w) apply_macos_traffic_lights(**w, 24);
  return w;
}

Built build_toast_panel(fw::App& app) {
  auto w = create(app, toast_panel_desc(), Family::Toast);
  if (!w) return w;
  (*w)->set_size({300, 60});
  auto p = panel::transform_webview_window_to_panel(app, *w, true, 300, 60);
  p.set_takes_focus(false);  // a notice never takes the keyboard from the user
  return w;
}

Built build_recorder_bar_panel(fw::App& app) {
  auto w = create(app, recorder_bar_panel_desc(), Family::RecorderBar);
  if (!w) return w;
  (*w)->set_size({256, 44});
  panel::transform_webview_window_to_panel(app, *w, true, 256, 44);
  return w;
}

Built build_mobile_wrap_window(fw::App& app) {
  auto w = create(app, mobile_wrap_window_desc(), Family::MobileWrap);
  if (!w) return w;
  (*w)->set_size({0, 0});
  panel::transform_webview_window_to_panel(app, *w, false, 0, 0);
  return w;
}

Built build_choose_wrap_window(fw::App& app) {
  LOG_INFO("构建选壳窗口");
  Built built = fw::fail("the chooser was not built");
  app.run_on_main([&] {
    if (auto old = app.get_window(kChooser)) {
      LOG_INFO("选壳窗口已存在，关闭选壳窗口");
      // Gone at once on the main thread, so the new chooser can take the label.
      old->destroy();
      if (app.get_window(kChooser)) {
        built = fw::fail("the old chooser still holds its label");
        return;
      }
    }
    built = create(app, choose_wrap_window_desc(), Family::Chooser);
    if (!built) return;
    auto& w = *built;
    w->set_size({1096, 604});
    w->center();
    w->set_focus();
    if (auto m = chooser_monitor(app)) w->set_position(chooser_position(*m));
  });
  return built;
}

void load_pages_a_capture_leads_to(fw::App& app) {
  for (const auto& w : app.windows())
    if (labels::is_dialog_panel(w->label()) || w->label() == labels::kMobileWrapWindow ||
        w->label() == labels::kToastPanel)
      w->load_page();
}

void load_recording_pages(fw::App& app) {
  for (const auto& w : app.windows())
    if (labels::is_screen_recording_panel(w->label())) w->load_page();
}

void load_page(fw::App& app, const std::string& label) {
  if (auto w = app.get_window(label)) w->load_page();
}

}  // namespace vr_screenshot_lib::window::builder
