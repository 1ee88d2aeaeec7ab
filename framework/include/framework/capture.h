#pragma once
// Screen capture.
#include <cstdint>
#include <vector>

#include "framework/result.h"

namespace fw {

class App;

// Whether this program may capture the screen without asking. On X11 any client
// may read the root window, so the answer is yes.
bool screen_capture_allowed(App& app);

// One picture of a monitor: 8-bit RGBA rows, top to bottom, alpha always 255.
struct CapturedFrame {
  std::uint32_t width = 0, height = 0;  // physical pixels
  std::vector<std::uint8_t> rgba;       // width * height * 4 bytes
};

// What the monitor with this id shows now, at its full pixel resolution (its size
// in points times its scale factor). Called off the main thread it reads the
// screen over a display connection of its own where the backend has one (the
// main thread is not waited for), else it waits for the main thread. Fails when
// no current monitor has the id or the system will not hand the pixels over.
Result<CapturedFrame> capture_monitor(App& app, std::uint32_t monitor_id);

}  // namespace fw
