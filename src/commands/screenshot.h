#pragma once
// Freezing every monitor into a picture file for its capture panel, and the
// capture page's two notifications.
#include <cstddef>
#include <string>

#include "framework/app.h"
#include "framework/json.h"
#include "lib/state.h"

namespace vr_screenshot_lib::commands::screenshot {

// The payload of `screenshot_data`: the bare capture file name, the label of the
// panel that receives it and the monitor's size in points.
struct ScreenshotPayload {
  std::string fileName;
  std::string label;
  double width = 0;
  double height = 0;
};
fw::Json to_json(const ScreenshotPayload& p);

// Main thread. Captures every monitor of `screen_ids` whose capture panel and
// recording overlay are hidden and shows the panel full screen over the frozen
// picture (its backdrop), then returns. The pictures are written on the task
// pool into `screenshot_bg_<id>.png` in the temporary folder; once they are, the
// main thread keeps their pixels and tells each page, in the listed order. A
// failure is logged and ends the capture (monitors done before stay shown; one
// whose file cannot be written is hidden again); a failure of the grabbing is
// returned as well. The page command answers null either way.
fw::Result<void> open_screenshot_event(fw::App& app);
// How many capture requests still have files on their way to disk, their
// pages not told yet. Any thread.
std::size_t captures_in_progress(fw::App& app);
// The capture page of panel `label` has loaded (a call from another window
// changes nothing).
fw::Result<void> screenshot_panel_loaded_event(fw::App& app, const std::string& label);
// Every capture panel there is now has loaded its present page. Takes no lock
// of the app state: the caller holds it for `state`.
bool every_screenshot_panel_loaded(fw::App& app, const AppState& state);
// The capture page of `label` has painted its picture: its backdrop goes.
fw::Result<void> screenshot_painted_event(fw::App& app, const std::string& label);
// Sends `screenshot_drawn` to every capture panel of `screen_ids`.
fw::Result<void> drawn_screenshot_event(fw::App& app);

}  // namespace vr_screenshot_lib::commands::screenshot
