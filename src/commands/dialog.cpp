/*
 * Sends the dialog's content to one monitor's dialog panel and then shows that panel, both under
 * the label derived from the window id.
 */
#include "commands/dialog.h"

#include "lib/labels.h"
#include "window/control.h"

namespace vr_screenshot_lib::commands::dialog {

fw::Json to_json(const DialogPayload& p) {
  fw::Json j = fw::Json::object();
  j["actionType"] = p.actionType;
  j["base64Data"] = p.base64Data;
  j["label"] = p.label;
  j["qrcodeList"] = p.qrcodeList;
  return j;
}

fw::Result<void> open_dialog_event(fw::App& app, const std::string& action_type, const std::string& base64_data,
                                   const std::string& window_id, const std::string& qrcode_list) {
  const std::string label = labels::dialog_panel(window_id);
  // Sent before the panel is shown. The caller's result comes from the showing alone.
  app.emit_to(label, "dialog_data", to_json(DialogPayload{action_type, base64_data, label, qrcode_list}));
  return window::control::show_multi_screen_panel(app, label, "dialog");
}

}  // namespace vr_screenshot_lib::commands::dialog
