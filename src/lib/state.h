#pragma once
// The managed state that commands, set-up steps and callbacks share: one
// instance for the run, behind one mutex.
#include <memory>
#include <mutex>

namespace fw {
class MenuItem;
}

namespace vr_screenshot_lib::utils::recording {
class ScreenRecorder;
}

namespace vr_screenshot_lib {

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

// AppState behind its one mutex, as the application manages it. The mutex is
// not re-entrant and is always taken before any other lock.
struct SharedAppState {
  std::mutex mutex;
  AppState state;
};

}  // namespace vr_screenshot_lib
