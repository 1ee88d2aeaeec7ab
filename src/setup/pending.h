#pragma once
// Set-up steps whose subsystems join in later work. Each is called in its place
// and order and says in the log that it does nothing yet.
#include "framework/app.h"

namespace vr_screenshot_lib::setup {

void screen_recording_sidecar(fw::App& app);

}  // namespace vr_screenshot_lib::setup
