#pragma once
// The tray icon with its menu, the application menu bar, and their handlers.
#include <string>
#include <vector>

#include "framework/app.h"

namespace vr_screenshot_lib::setup::tray {

// The shortcut item shows the conflict marker while the flag is on and the
// first built-in screenshot combination is among the conflicts.
bool shows_conflict_marker(bool flag, const std::vector<std::string>& conflicts);

// Set-up step: builds the tray menu, keeps four of its items in AppState and
// puts the icon in the tray. Without a tray nothing is shown and nothing logged.
void tray(fw::App& app);
// Set-up step: the application menu bar (none is shown on X11).
void menu(fw::App& app);

// What a chosen menu item does; both handlers see every menu event.
void handle_tray_menu_event(fw::App& app, const std::string& id);
void handle_app_menu_event(fw::App& app, const std::string& id);

}  // namespace vr_screenshot_lib::setup::tray
