#pragma once
// The managed state shared by commands, set-up steps and callbacks, and the
// system commands.
#include <memory>
#include <mutex>

namespace fw {
class MenuItem;
}

namespace vr_screenshot_lib::utils::recording {
class ScreenRecorder;
}

namespace vr_screenshot_lib::commands::system {

struct AppState {
  std::shared_ptr<fw::MenuItem> screenshot_menu_item;
  std::shared_ptr<fw::MenuItem> recording_menu_item;
  std::shared_ptr<fw::MenuItem> auto_start_menu_item;
  std::shared_ptr<fw::MenuItem> shortcut_menu_item;
  std::unique_ptr<utils::recording::ScreenRecorder> screen_recorder;
  bool screenshot_panel_loaded = false;
  bool recording_panel_loaded = false;
  bool ffmpeg_ready_toast_pending = false;
};

// AppState behind its one mutex. The mutex is not re-entrant and is always
// taken before any other lock.
struct SharedAppState {
  std::mutex mutex;
  AppState state;
};

}  // namespace vr_screenshot_lib::commands::system

#include <string>

#include "framework/app.h"

namespace vr_screenshot_lib::commands::system {

// Puts the file on the clipboard as a file reference, so pasting elsewhere pastes
// the file itself. A path without a leading "/" gets one.
fw::Result<void> copy_file_to_clipboard(fw::App& app, std::string path);

// Frees the combination stored under `shortcut_screenshot` (absent: the empty
// text), unless it is empty or "first_registry". Every failure is ignored;
// nothing is stored, logged or sent.
void unregister_screenshot_shortcut(fw::App& app);
// The same for `shortcut_recording`.
void unregister_recording_shortcut(fw::App& app);

}  // namespace vr_screenshot_lib::commands::system
