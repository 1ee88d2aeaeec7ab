#pragma once
// What the desktop's own entry points (the global shortcuts, later the tray)
// start. Start-up fills it in with the commands that do the work, so that the
// set-up steps start them without depending on the command layer.
#include <functional>

#include "framework/app.h"

namespace vr_screenshot_lib::setup {

struct EntryActions {
  std::function<void(fw::App&)> open_screenshot;
  std::function<void(fw::App&)> open_screen_recording;
};

// Runs one action of the application's EntryActions; an application built
// without them (or without that action) does nothing.
inline void start(fw::App& app, std::function<void(fw::App&)> EntryActions::*action) {
  auto actions = app.state<EntryActions>();
  if (actions && *actions.*action) (*actions.*action)(app);
}

}  // namespace vr_screenshot_lib::setup
