#pragma once
// Set-up steps whose subsystems join in later work. Each is called in its place
// and order and says in the log that it does nothing yet.
#include "framework/app.h"

namespace vr_screenshot_lib::setup {

void auto_start(fw::App& app);
void tray(fw::App& app);
void menu(fw::App& app);
void updater(fw::App& app);

}  // namespace vr_screenshot_lib::setup
