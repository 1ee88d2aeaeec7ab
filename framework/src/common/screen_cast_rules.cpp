#include "common/screen_cast_rules.h"

namespace fw::detail {

std::string pipewire_pipeline(int fd, std::uint32_t node) {
  // The rate is capped where the frames are made: the compositor is asked for
  // no more than kMaxFrameRate a second (PipeWire's max-framerate). Not by
  // videorate: the stream's frames carry no duration, and videorate's
  // variable-rate mode aborts the whole process on such a frame (GStreamer 1.22,
  // an assertion in gst_video_rate_push_buffer).
  return "pipewiresrc fd=" + std::to_string(fd) + " path=" + std::to_string(node) +
         " keepalive-time=" + std::to_string(kKeepaliveMs) +
         " always-copy=true ! videoconvert ! video/x-raw,format=BGRx,max-framerate=" + std::to_string(kMaxFrameRate) +
         "/1 ! appsink name=frames sync=false max-buffers=4 drop=true";
}

PortalAnswer portal_answer(std::uint32_t response) {
  switch (response) {
    case 0: return PortalAnswer::Granted;
    case 1: return PortalAnswer::Cancelled;
    case 2: return PortalAnswer::Refused;
    default: return PortalAnswer::Other;
  }
}

}  // namespace fw::detail
