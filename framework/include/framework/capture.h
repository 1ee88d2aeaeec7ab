#pragma once
// Screen capture.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace fw {

class App;

// Whether this program may capture the screen without asking. On X11 any client
// may read the root window, so the answer is yes. Where the desktop decides at
// each capture (the desktop portal of a Wayland session), the capture itself
// answers: its error tells a refusal apart (capture_refusal).
bool screen_capture_allowed(App& app);

// Why the desktop would not hand the screen over, where the user is told
// differently.
enum class CaptureRefusal {
  Other,        // any other failure (or none)
  Denied,       // the user or the desktop's settings said no: the permission is what is missing
  Unavailable,  // no way to ask (no portal), or it failed or did not answer in time
};
// The error texts of the two refusals, each followed by what happened.
std::string capture_denied_error(std::string_view detail);
std::string capture_unavailable_error(std::string_view detail);
// Which refusal a capture's error text is (also inside a longer text).
CaptureRefusal capture_refusal(std::string_view error);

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
