#pragma once
// Screen capture.
namespace fw {

class App;

// Whether this program may capture the screen without asking. On X11 any client
// may read the root window, so the answer is yes.
bool screen_capture_allowed(App& app);

}  // namespace fw
