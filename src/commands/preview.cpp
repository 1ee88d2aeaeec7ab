/*
 * Passes pictures to pages as events and drives the preview window. The to_json overloads fix the
 * key names the pages receive; the show functions send such a payload to a window by label and
 * report nothing back, while handle_window_action returns a result.
 */
#include "commands/preview.h"

#include "framework/monitors.h"
#include "lib/labels.h"
#include "lib/texts.h"

namespace vr_screenshot_lib::commands::preview {

fw::Json to_json(const PreviewData& d) {
  fw::Json j = fw::Json::object();
  j["imgUrl"] = d.imgUrl;
  j["imageName"] = d.imageName;
  j["monitorId"] = d.monitorId;
  j["mode"] = d.mode;
  return j;
}

fw::Json to_json(const OtherImageData& d) {
  fw::Json j = fw::Json::object();
  j["opType"] = d.opType;
  j["imageUrl"] = d.imageUrl;
  return j;
}

void show_preview_window(fw::App& app, const std::string& img_url, const std::string& image_name,
                         const std::string& mode) {
  auto monitors = fw::list_monitors(app);
  if (!monitors) return;
  std::string label, monitor_id;
  for (const auto& m : *monitors) {
    // The loop runs on after a match, so with several primaries the last would win.
    if (!m.is_primary) continue;
    label = labels::preview_panel(m.id);
    monitor_id = std::to_string(m.id);
  }
  app.emit_to(label, "set_preview_data", to_json(PreviewData{img_url, image_name, monitor_id, mode}));
  auto window = app.get_window(label);
  if (!window) return;
  // Restored first, since showing a window need not undo its minimised state.
  if (window->is_minimized()) window->unminimize();
  window->show();
  window->set_focus();
}

void show_other_image(fw::App& app, const std::string& op_type, const std::string& image_url) {
  if (!app.get_window(labels::kMain)) return;
  app.emit_to(labels::kMain, "set_other_image", to_json(OtherImageData{op_type, image_url}));
}

fw::Result<void> handle_window_action(fw::App& app, const std::string& label, const std::string& action) {
  // Checked before the lookup, so a wrong action on an unknown label is reported as the wrong
  // action.
  if (action != "minimize" && action != "maximize") return fw::fail(texts::kInvalidAction);
  auto window = app.get_window(label);
  if (!window) return fw::fail(texts::window_not_found(label));
  if (action == "minimize") {
    window->minimize();
    return {};
  }
  // A toggle: the window's current state picks the call, whose result is the answer.
  return window->is_maximized() ? window->unmaximize() : window->maximize();
}

}  // namespace vr_screenshot_lib::commands::preview
