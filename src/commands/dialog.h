#pragma once
// Opening the dialog panel of a monitor with an AI action or a QR code list.
#include <string>

#include "framework/app.h"
#include "framework/json.h"

namespace vr_screenshot_lib::commands::dialog {

struct DialogPayload {
  std::string actionType;
  std::string base64Data;
  std::string label;
  std::string qrcodeList;
};
fw::Json to_json(const DialogPayload& p);

fw::Result<void> open_dialog_event(fw::App& app, const std::string& action_type, const std::string& base64_data,
                                   const std::string& window_id, const std::string& qrcode_list);

}  // namespace vr_screenshot_lib::commands::dialog
