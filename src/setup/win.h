#pragma once
#include "framework/app.h"

namespace vr_screenshot_lib::setup::win {

// Every window and per-monitor panel of the run.
// Fails when a monitor cannot be read or a window cannot be built.
fw::Result<void> window_create(fw::App& app);
// The look of the main window, as far as X11 has it: no window-manager frame
// (the page draws its own bar and buttons under which the content runs) and
// corners rounded by kMainCornerRadius. Fails when there is no main window.
inline constexpr double kMainCornerRadius = 12;
fw::Result<void> main_window(fw::App& app);

}  // namespace vr_screenshot_lib::setup::win
