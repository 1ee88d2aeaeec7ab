#pragma once
// Screen-recording commands. Recording itself is not part of this build yet;
// the shortcut sync command is.
#include "framework/app.h"

namespace vr_screenshot_lib::commands::screen_recording {

// Starts a recording. Not available yet: logs that and does nothing.
fw::Result<void> open_screen_recording_event(fw::App& app);
// Runs the shortcut set-up again, then gives the tray's recording item the
// stored recording shortcut as its key equivalent.
fw::Result<void> sync_recording_shortcut_event(fw::App& app);

}  // namespace vr_screenshot_lib::commands::screen_recording
