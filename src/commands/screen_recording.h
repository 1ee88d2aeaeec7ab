#pragma once
// The recording commands: the overlays, starting, pausing, resuming,
// stopping and cancelling a recording, and trimming its result.
#include <cstdint>
#include <string>

#include "framework/app.h"
#include "framework/json.h"
#include "lib/state.h"

namespace vr_screenshot_lib::commands::screen_recording {

// The payload of `screen_recording_data`.
struct ScreenRecordingPayload {
  std::string label;
  double width = 0;
  double height = 0;
};
fw::Json to_json(const ScreenRecordingPayload& p);

// The payload of `video_crop_data`.
struct VideoCropPayload {
  bool success = false;
  std::string outputPath;
  std::string format;
  std::uint32_t duration = 0;
};
fw::Json to_json(const VideoCropPayload& p);
// Whole seconds of a finished recording, the fraction dropped, cut to 32 bits.
std::uint32_t whole_duration(double seconds);

// Main thread. Shows the recording overlay on every monitor of `screen_ids`
// whose overlay and capture panel are hidden; while ffmpeg is not ready, the
// toast that says so instead. Also called by the shortcut and the tray.
fw::Result<void> open_screen_recording_event(fw::App& app);
// The recording page of overlay `label` has loaded (a call from another window
// changes nothing).
fw::Result<void> screen_recording_panel_loaded_event(fw::App& app, const std::string& label);
// Every recording overlay there is now has loaded its present page. Takes no
// lock of the app state: the caller holds it for `state`.
bool every_recording_panel_loaded(fw::App& app, const AppState& state);
fw::Result<void> drawn_screen_recording_event(fw::App& app);
// Makes the work folder, records the start as pending and answers; ffmpeg
// starts in the background. A failed start shows "启动录制失败", hides the bar
// and sends `screen_recording_clear`.
fw::Result<void> start_screen_recording_event(fw::App& app, std::uint32_t screen_id, std::int32_t x, std::int32_t y,
                                              std::uint32_t width, std::uint32_t height, const std::string& clarity,
                                              const std::string& format);
// After the countdown: the overlay lets clicks through, the bar opens, and the
// recording (or the start still under way) keeps `seconds` as its head to cut.
fw::Result<void> set_recording_start_time_event(fw::App& app, float seconds, std::uint32_t screen_id, std::int32_t x,
                                                std::int32_t y, std::uint32_t width, std::uint32_t height);
fw::Result<void> pause_screen_recording_event(fw::App& app);
fw::Result<void> resume_screen_recording_event(fw::App& app);
// Hands the recording to the finishing task; the trim window gets its result.
fw::Result<void> stop_screen_recording_event(fw::App& app);
fw::Result<void> cancel_screen_recording_event(fw::App& app);
// Task. The clip of [startTime, endTime], then "copy" or "export".
fw::Result<void> crop_video_event(fw::App& app, const std::string& action_type, const std::string& format,
                                  float start_time, float end_time, const std::string& output_path,
                                  bool crop_adjusted);

// Runs the shortcut set-up again, then gives the tray's recording item the
// stored recording shortcut as its key equivalent.
fw::Result<void> sync_recording_shortcut_event(fw::App& app);

}  // namespace vr_screenshot_lib::commands::screen_recording
