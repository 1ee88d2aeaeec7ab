#pragma once
// How the GTK backend reads the screen: one service per session type, picked
// once at start (capture_x11.cpp on an X11 session, capture_portal.cpp on a
// Wayland one, where X11 clients no longer see the screen).
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/desk_picture.h"
#include "framework/capture.h"
#include "framework/monitors.h"
#include "framework/result.h"

namespace fw {

class App;

class CaptureService {
 public:
  virtual ~CaptureService() = default;
  // Main thread: the pixels the monitor shows now, at its full resolution.
  virtual Result<CapturedFrame> capture(const Monitor& m) = 0;
  // The same from another thread without waiting for the main one; nullopt
  // when this service captures on the main thread only.
  virtual std::optional<Result<CapturedFrame>> capture_off_main(const Monitor& m) = 0;
  // Main thread, before the display closes: lets go of what is kept for the
  // next capture.
  virtual void release() = 0;
};

// The root window's pixels: GDK's connection on the main thread, one of its
// own (XCB) for workers.
std::unique_ptr<CaptureService> make_x11_capture(const std::string& display_name);

// org.freedesktop.portal.Screenshot, not interactive: one call of the portal
// hands over the whole desk, and the monitors of one capture moment share it.
std::unique_ptr<CaptureService> make_portal_capture(App& app);

namespace portal {
// The portal's limit: it answers in a fraction of a second, but GNOME asks the
// user once ("Allow Applications to Take Screenshots?") before its first
// answer, and the capture waits for that answer.
inline constexpr std::chrono::milliseconds kAnswerLimit{15000};

// One call of the portal on the session bus, from any thread: the picture of
// the whole desk, with the file the portal left read and removed. Its errors
// are capture_denied_error (the user or the desktop said no) or
// capture_unavailable_error (no portal, an error, no answer within `limit`).
Result<detail::DeskPicture> take_desk_picture(std::chrono::milliseconds limit);
}  // namespace portal

}  // namespace fw
