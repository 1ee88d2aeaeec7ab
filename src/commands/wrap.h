#pragma once
// Device-frame screenshots: the chooser command, the choice (the frame picture
// fetched into `Wrappers` when missing, then the monitor under the pointer
// framed at once or the phone-frame panel opened over it), and the capture
// under the phone-frame panel.
#include <cstdint>
#include <filesystem>
#include <string>

#include "framework/app.h"
#include "framework/json.h"
#include "framework/monitors.h"

namespace vr_screenshot_lib::commands::wrap {

// The payload of "mobile_wrap_path".
struct WrapImageData {
  std::string wrapName;
  std::string wrapPath;
};
fw::Json to_json(const WrapImageData& d);

// Any thread but the main one: a new chooser window, closing one that is shown.
void open_choose_wrap_event(fw::App& app);

// A task: answers null, or a failure text. The failures of the framing
// itself reach the user as toasts, not as the answer.
fw::Result<void> choose_wrap_event(fw::App& app, const std::string& wrap_name, bool is_mobile, std::int32_t cursor_x,
                                   std::int32_t cursor_y);

// The whole monitor in the computer frame, on the clipboard.
fw::Result<void> fullscreen_wrap(fw::App& app, const std::string& wrap_name, const std::filesystem::path& picture,
                                 const fw::Monitor& monitor);
// The phone-frame panel at the frame's size, centred on the monitor, showing
// the picture (which must decode).
fw::Result<void> open_mobile_wrap_panel(fw::App& app, const std::string& wrap_name,
                                        const std::filesystem::path& picture, const fw::Monitor& monitor);
// A task: hides the panel, waits until it is off the screen, then frames what
// lay under its screen area.
fw::Result<void> mobile_wrap_screenshot_event(fw::App& app, const std::string& wrap_name);

}  // namespace vr_screenshot_lib::commands::wrap
