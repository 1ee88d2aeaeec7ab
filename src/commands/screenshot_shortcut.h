#pragma once
// The shortcut sync commands: run the shortcut set-up again, then update the
// tray items' key equivalents.
#include <string>

#include "framework/app.h"

namespace vr_screenshot_lib::commands::screenshot {

// Runs the shortcut set-up again, then gives the tray's screenshot item the
// stored screenshot shortcut as its key equivalent.
fw::Result<void> sync_screenshot_shortcut_event(fw::App& app);

enum class ShortcutKind { Screenshot, Recording };
// What both sync commands do: the full set-up run, then the key equivalent of
// the named kind's tray item — and of the other kind's item too when the run
// moved that kind's shortcut, so the tray never shows a stale combination.
void sync_shortcuts(fw::App& app, ShortcutKind named);

}  // namespace vr_screenshot_lib::commands::screenshot
