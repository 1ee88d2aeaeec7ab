#pragma once
#include "framework/app.h"

namespace vr_screenshot_lib::setup::win {

// Every window and per-monitor panel of the run.
// Fails when a monitor cannot be read or a window cannot be built.
fw::Result<void> window_create(fw::App& app);
// The look of the main window.
void main_window(fw::App& app);

}  // namespace vr_screenshot_lib::setup::win
