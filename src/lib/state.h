#pragma once
// The managed state that commands, set-up steps and callbacks share: one
// instance for the run, behind one mutex.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace fw {
class MenuItem;
}

namespace vr_screenshot_lib::utils::recording {
class ScreenRecorder;
}

namespace vr_screenshot_lib {

// A recording the start command has answered for while its start task is
// still starting ffmpeg.
struct PendingRecordingStart {
  std::uint64_t id = 0;
  std::string format;
  std::optional<float> start_offset;  // the head to cut, when it came before the recorder
  std::optional<double> began_at;     // when the recorder bar showed, on the wall clock
};

struct AppState {
  std::shared_ptr<fw::MenuItem> screenshot_menu_item;
  std::shared_ptr<fw::MenuItem> recording_menu_item;
  std::shared_ptr<fw::MenuItem> auto_start_menu_item;
  std::shared_ptr<fw::MenuItem> shortcut_menu_item;
  std::unique_ptr<utils::recording::ScreenRecorder> screen_recorder;
  bool screenshot_panel_loaded = false;
  bool recording_panel_loaded = false;
  bool ffmpeg_ready_toast_pending = false;
  // Voided by cancel; the start task then ends what it made.
  std::optional<PendingRecordingStart> pending_recording_start;
  std::uint64_t recording_starts = 0;  // numbers the pending starts
  bool exiting = false;                // the exit request has been taken
};

// AppState behind its one mutex, as the application manages it. The mutex is
// not re-entrant and is always taken before any other lock.
struct SharedAppState {
  std::mutex mutex;
  AppState state;
};

}  // namespace vr_screenshot_lib
