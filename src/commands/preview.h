#pragma once
// The preview window: opening a saved capture in it, asking the gallery for
// the neighbouring one, and the window's own minimise and maximise.
#include <string>

#include "framework/app.h"
#include "framework/json.h"

namespace vr_screenshot_lib::commands::preview {

// Payload of `set_preview_data`, keys in this order.
struct PreviewData {
  std::string imgUrl;
  std::string imageName;
  std::string monitorId;  // the primary monitor's id in decimal
  std::string mode;
};
fw::Json to_json(const PreviewData& d);

// Payload of `set_other_image`.
struct OtherImageData {
  std::string opType;
  std::string imageUrl;
};
fw::Json to_json(const OtherImageData& d);

// Sends `set_preview_data` to the primary monitor's preview window, then
// brings the window up: unminimised, shown and focused. A step that cannot be
// taken ends the command quietly.
void show_preview_window(fw::App& app, const std::string& img_url, const std::string& image_name,
                         const std::string& mode);
// Sends `set_other_image` to "main"; the gallery answers with the picture.
void show_other_image(fw::App& app, const std::string& op_type, const std::string& image_url);

// Any thread, on the window of `label`: "minimize" iconifies it, "maximize"
// maximises it or, when it is maximised, restores it. Any other action is
// "Invalid action"; a window that refuses answers the framework's text.
fw::Result<void> handle_window_action(fw::App& app, const std::string& label, const std::string& action);

}  // namespace vr_screenshot_lib::commands::preview
