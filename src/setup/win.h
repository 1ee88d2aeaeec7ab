#pragma once
#include <string>

#include "framework/app.h"

namespace vr_screenshot_lib::setup::win {

// Every window and per-monitor panel of the run.
// Fails when a monitor cannot be read or a window cannot be built.
fw::Result<void> window_create(fw::App& app);
// Builds again, as at start-up, a window of that set that is gone (a monitor's
// by the monitor's place now). Nothing to do when it still exists; fails for a
// label outside the set or a monitor no longer there.
fw::Result<void> rebuild_window(fw::App& app, const std::string& label);
// The look of the main window, as far as X11 has it: no window-manager frame
// (the page draws its own bar and buttons under which the content runs) and
// corners rounded by kMainCornerRadius. Fails when there is no main window.
inline constexpr double kMainCornerRadius = 12;
fw::Result<void> main_window(fw::App& app);

}  // namespace vr_screenshot_lib::setup::win
