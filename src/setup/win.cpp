#include "setup/win.h"

#include <optional>
#include <string>
#include <vector>

#include "framework/monitors.h"
#include "lib/labels.h"
#include "lib/settings.h"
#include "utils/store.h"
#include "window/builder.h"

namespace vr_screenshot_lib::setup::win {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::setup::win";
namespace b = window::builder;

// The windows built once for the run that belong to no monitor.
struct FixedWindow {
  const char* label;
  b::Built (*build)(fw::App&);
};
constexpr FixedWindow kFixedWindows[] = {
    {labels::kShortcutWindow, b::build_shortcut_window},
    {labels::kAboutWindow, b::build_about_window},
    {labels::kToastPanel, b::build_toast_panel},
    {labels::kSaveWindow, b::build_save_window},
    {labels::kMoreSettingWindow, b::build_more_setting_window},
    {labels::kRecorderBarPanel, b::build_recorder_bar_panel},
    {labels::kVideoCropWindow, b::build_video_crop_window},
    {labels::kMobileWrapWindow, b::build_mobile_wrap_window},
};

// The window of `label` among the monitor's own, built; nothing when the label
// is not one of them.
std::optional<b::Built> build_monitor_window(fw::App& app, const fw::Monitor& m, const std::string& label) {
  const double x = m.x, y = m.y, w = m.width, h = m.height;
  if (label == labels::dialog_panel(m.id)) return b::build_dialog_panel(app, label, x, y, w, h);
  if (label == labels::screenshot_panel(m.id))
    return b::build_fullscreen_panel(app, label, "/screenshot.html", x, y, w, h + 1);
  if (label == labels::screen_recording_panel(m.id))
    return b::build_fullscreen_panel(app, label, "/screenRecording.html", x, y, w, h + 1);
  if (label == labels::preview_panel(m.id)) return b::build_preview_window(app, label, x, y, w, h + 1);
  return std::nullopt;
}

}  // namespace

fw::Result<void> window_create(fw::App& app) {
  // The configured window "main" is built by the framework before set-up runs;
  // the per-monitor panels and the other windows join it here.
  if (!app.get_window(labels::kMain)) LOG_ERROR("[window_create] 未找到主窗口");
  auto monitors = fw::list_monitors(app);
  if (!monitors) return fw::fail("could not list the monitors: " + monitors.error());

  fw::Json screen_ids = fw::Json::array();
  for (const auto& m : *monitors) {
    screen_ids.push_back(m.id);
    std::vector<std::string> own = {labels::dialog_panel(m.id), labels::screenshot_panel(m.id),
                                    labels::screen_recording_panel(m.id)};
    if (m.is_primary) own.push_back(labels::preview_panel(m.id));
    for (const auto& label : own)
      if (auto r = *build_monitor_window(app, m, label); !r) return fw::fail(r.error());
  }
  utils::store::set_store_value(app, settings::kScreenIds, std::move(screen_ids));

  for (const auto& fixed : kFixedWindows)
    if (auto r = fixed.build(app); !r) return fw::fail(r.error());
  return {};
}

fw::Result<void> rebuild_window(fw::App& app, const std::string& label) {
  if (app.get_window(label)) return {};
  for (const auto& fixed : kFixedWindows)
    if (label == fixed.label) {
      if (auto r = fixed.build(app); !r) return fw::fail(r.error());
      return {};
    }
  auto monitors = fw::current_monitors(app);
  if (!monitors) return fw::fail("could not list the monitors: " + monitors.error());
  for (const auto& m : *monitors)
    if (auto built = build_monitor_window(app, m, label)) {
      if (!*built) return fw::fail(built->error());
      return {};
    }
  return fw::fail("no window of the start-up set is labelled " + label);
}

fw::Result<void> main_window(fw::App& app) {
  auto main = app.get_window(labels::kMain);
  if (!main) {
    LOG_ERROR("[main_window] 未找到主窗口");
    return fw::fail("未找到主窗口");
  }
  // The title bar is transparent over the content: with no title bar to
  // make transparent here, there is none at all.
  main->set_decorated(false);
  main->set_corner_radius(kMainCornerRadius);
  return {};
}

}  // namespace vr_screenshot_lib::setup::win
