#pragma once
// How the GTK backend streams the screen for recordings: on a Wayland session
// through the ScreenCast portal (screen_stream_portal.cpp), picked once at
// start. An X11 session has none: ffmpeg reads the root window itself.
#include <memory>
#include <string>

#include "framework/monitors.h"
#include "framework/result.h"
#include "framework/screen_stream.h"

namespace fw {

class StreamService {
 public:
  virtual ~StreamService() = default;
  // Off the main thread: the monitor's stream (see open_screen_stream).
  virtual Result<std::shared_ptr<ScreenStream>> open(const Monitor& m, const std::string& restore_token) = 0;
};

// org.freedesktop.portal.ScreenCast: one session per stream, a monitor with
// the pointer drawn in, kept by the desktop for the restore token; the
// PipeWire node read by GStreamer's pipewiresrc.
std::unique_ptr<StreamService> make_portal_stream();

}  // namespace fw
