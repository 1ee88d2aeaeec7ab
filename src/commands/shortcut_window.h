#pragma once
// The shortcut settings window's hold on the keyboard.
#include <string>

#include "framework/app.h"

namespace vr_screenshot_lib::commands::shortcut_window {

// While one of its fields records keys, `shortcut_window` holds the keyboard,
// so the combinations held as global shortcuts (the ones being replaced among
// them) reach the field instead of starting a capture. `hold` false lets it
// go; the window lets go by itself when it hides, loses the focus or its page
// loads again. Only that window's own page may ask: any other caller is
// refused with a text, as is a hold the window system does not give.
fw::Result<void> hold_shortcut_keyboard(fw::App& app, const std::string& caller, bool hold);

}  // namespace vr_screenshot_lib::commands::shortcut_window
