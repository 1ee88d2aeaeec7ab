#pragma once
// A live stream of one monitor's pixels, for recording where the program
// cannot read the screen itself. On a Wayland session the desktop's
// ScreenCast portal hands over a PipeWire stream of the monitor (the pointer
// drawn in); its frames are served, as raw BGRx pictures of the monitor's
// physical size, on a local socket of the program's own, which a recorder
// (ffmpeg) connects to. Every connection gets whole frames from the next one
// on; a reader that goes away only drops its own connection.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/result.h"

namespace fw {

class App;

class ScreenStream {
 public:
  // Ends the stream: every connection reads its end, the desktop's session is
  // closed (its PipeWire node goes), the socket and its folder are removed.
  virtual ~ScreenStream() = default;
  // The size of every frame, in physical pixels.
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  // Where the frames are served, as ffmpeg names a local socket ("unix:/…").
  virtual std::string address() const = 0;
  // What lets the next stream of this monitor start without asking the user
  // again (empty when the desktop gave none).
  virtual std::string restore_token() const = 0;
  // Why the stream ended by itself (the monitor went, the desktop's portal
  // went away); nothing while it runs. Connections have read their end then.
  virtual std::optional<std::string> ended() const = 0;
  // Runs `fn` once, on a thread of the stream's, when the stream ends by
  // itself (at once when it already has); never once it is destroyed. It
  // must not wait for anything: it hands the work on.
  virtual void on_end(std::function<void(const std::string& why)> fn) = 0;
};

// Whether a recording reads the screen through a screen stream (a Wayland
// session) rather than capturing it itself (X11, where ffmpeg reads the root
// window).
bool screen_stream_needed(App& app);

// Opens the stream of the monitor with this id, from any thread but the main
// one (it waits for the desktop, which may ask the user first). `restore_token`
// is what the last stream of that monitor gave, or empty. Errors are
// capture_denied_error (the user cancelled the desktop's dialog or the desktop
// refused) or capture_unavailable_error (no portal, no stream, no frame within
// the limit); nothing of the attempt is left open.
Result<std::shared_ptr<ScreenStream>> open_screen_stream(App& app, std::uint32_t monitor_id,
                                                         const std::string& restore_token);

}  // namespace fw
