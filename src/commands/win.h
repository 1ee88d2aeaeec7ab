#pragma once
// The window and panel commands: hiding panels, showing windows, the toast and
// the dialog panels. Placing and showing a panel is window::control's.
#include <string>

#include "framework/app.h"
#include "framework/json.h"

namespace vr_screenshot_lib::commands::win {

// Any thread: orders the panel out on the main thread, after returning.
void hide_panel(fw::App& app, const std::string& label);
// Off the main thread: hide_panel, then waits (at most `timeout_ms`) until the
// panel is off the screen. False when the wait ran out. Never call it holding
// a lock the main thread may take.
bool hide_panel_and_wait(fw::App& app, const std::string& label, int timeout_ms);
// Orders out every per-monitor panel of the kind and shows "main" again when
// the main window hid itself for it (unless `flag` is set).
fw::Result<void> hide_fullscreen_panel(fw::App& app, const std::string& panel_type, const std::string& flag);
fw::Result<void> show_window(fw::App& app, const std::string& label);
// A capture or recording the core declined (nothing was shown for it): when
// the main window hid itself for it, "main" comes back and
// `fullscreen_closed_show_main_window` is false again, since no panel will
// close to bring it back.
void show_main_after_declined_capture(fw::App& app);

struct ToastPayload {
  std::string toastType;
  std::string message;
};
fw::Json to_json(const ToastPayload& p);

// Any thread: shows the toast near the top of the monitor with that id
// ("primary": the primary monitor); an unknown id shows nothing.
void show_toast_window(fw::App& app, const std::string& toast_type, const std::string& message,
                       const std::string& monitor_id);
// Hides an unpinned dialog panel, restoring its size and clearing its page.
fw::Result<void> hide_dialog_window(fw::App& app, const std::string& label);

}  // namespace vr_screenshot_lib::commands::win
