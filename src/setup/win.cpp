#include "setup/win.h"

#include <string>

#include "framework/monitors.h"
#include "lib/labels.h"
#include "lib/settings.h"
#include "utils/store.h"
#include "window/builder.h"

namespace vr_screenshot_lib::setup::win {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::setup::win";
namespace b = window::builder;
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
    const double x = m.x, y = m.y, w = m.width, h = m.height;
    if (auto r = b::build_dialog_panel(app, labels::dialog_panel(m.id), x, y, w, h); !r) return fw::fail(r.error());
    if (auto r = b::build_fullscreen_panel(app, labels::screenshot_panel(m.id), "/screenshot.html", x, y, w, h + 1); !r)
      return fw::fail(r.error());
    if (auto r = b::build_fullscreen_panel(app, labels::screen_recording_panel(m.id), "/screenRecording.html", x, y,
                                           w, h + 1);
        !r)
      return fw::fail(r.error());
    if (m.is_primary)
      if (auto r = b::build_preview_window(app, labels::preview_panel(m.id), x, y, w, h + 1); !r)
        return fw::fail(r.error());
  }
  utils::store::set_store_value(app, settings::kScreenIds, std::move(screen_ids));

  using Fixed = b::Built (*)(fw::App&);
  for (Fixed build : {b::build_shortcut_window, b::build_about_window, b::build_toast_panel, b::build_save_window,
                      b::build_more_setting_window, b::build_recorder_bar_panel, b::build_video_crop_window,
                      b::build_mobile_wrap_window})
    if (auto r = build(app); !r) return fw::fail(r.error());
  return {};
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
