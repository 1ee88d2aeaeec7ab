#pragma once
// The system commands: the file clipboard and freeing a stored shortcut.
#include <string>

#include "framework/app.h"

namespace vr_screenshot_lib::commands::system {

// Puts the file on the clipboard as a file reference, so pasting elsewhere pastes
// the file itself. A path without a leading "/" gets one.
fw::Result<void> copy_file_to_clipboard(fw::App& app, std::string path);

// Frees the combination stored under `shortcut_screenshot` (absent: the empty
// text), unless it is empty or "first_registry". Every failure is ignored;
// nothing is stored, logged or sent.
void unregister_screenshot_shortcut(fw::App& app);
// The same for `shortcut_recording`.
void unregister_recording_shortcut(fw::App& app);

// Turns launch at login to the other state than the system reports (a failed
// query counts as off), writes `auto_start`, then sets the tray item's text
// and `auto_start` to what the system reports afterwards, so a failed switch
// never shows the state it did not reach, and tells `main` (`sync_setting`).
// Takes the AppState lock for the whole command.
void switch_auto_start(fw::App& app);

}  // namespace vr_screenshot_lib::commands::system
