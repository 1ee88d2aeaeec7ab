#pragma once
// The managed state that commands, set-up steps and callbacks share: one
// instance for the run, behind one mutex.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  // The capture panels whose page has said it is loaded, each with the number
  // of the page that said so (fw::Window::page_generation): a panel whose page
  // loads again counts once its new page says so. Whether every panel has
  // loaded is screenshot_panel_loaded (below), over the panels there are now.
  std::map<std::string, std::uint64_t> screenshot_pages_loaded;
  // The same for the recording overlays.
  std::map<std::string, std::uint64_t> recording_pages_loaded;
  // When the recording overlays were asked to open before their pages had
  // loaded (they load on first use): the opening runs once they all have.
  std::optional<std::chrono::steady_clock::time_point> recording_open_asked;
  bool ffmpeg_ready_toast_pending = false;
  // Voided by cancel; the start task then ends what it made.
  std::optional<PendingRecordingStart> pending_recording_start;
  std::uint64_t recording_starts = 0;  // numbers the pending starts
  // Numbers the stops: the trim window is shown for the latest one and waits
  // for its recording only.
  std::uint64_t recording_stops = 0;
  bool exiting = false;                // the exit request has been taken
};

// A panel as it stands: its label and the number of the page it holds.
struct PanelPage {
  std::string label;
  std::uint64_t page = 0;
};

// Every panel there is has loaded: each one's present page has said so. No
// panel at all is not loaded (there is nothing to show a capture on).
inline bool screenshot_panel_loaded(const std::map<std::string, std::uint64_t>& loaded,
                                    const std::vector<PanelPage>& panels) {
  return !panels.empty() && std::all_of(panels.begin(), panels.end(), [&](const PanelPage& p) {
    auto it = loaded.find(p.label);
    return it != loaded.end() && it->second == p.page;
  });
}

// AppState behind its one mutex, as the application manages it. The mutex is
// not re-entrant and is always taken before any other lock.
struct SharedAppState {
  std::mutex mutex;
  AppState state;
};

}  // namespace vr_screenshot_lib
