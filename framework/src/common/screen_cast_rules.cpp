#include "common/screen_cast_rules.h"

namespace fw::detail {

std::string pipewire_pipeline(int fd, std::uint32_t node) {
  // The compositor's own buffers go down the pipeline, not copies of them:
  // a copy of every frame in PipeWire's callback cost a third of a core at
  // 1080p and held the buffers back long enough for GNOME to skip a frame in
  // five. The appsink keeps the newest two, so the compositor never waits
  // for buffers of its own that a slow reader holds. The stream asks for 30
  // frames a second at most: GNOME then records no more (it had recorded
  // every frame it drew, up to its refresh rate, for the pace to drop half).
  return "pipewiresrc fd=" + std::to_string(fd) + " path=" + std::to_string(node) +
         " keepalive-time=" + std::to_string(kKeepaliveMs) + " ! video/x-raw,max-framerate=" +
         std::to_string(kMaxFrameRate) + "/1 ! " + frame_chain();
}

std::string frame_chain() {
  return "videoconvert ! video/x-raw,format=BGRx ! appsink name=frames sync=false max-buffers=2 drop=true";
}

bool FramePace::take(std::int64_t now_ns, bool again) {
  constexpr std::int64_t period = 1'000'000'000 / kMaxFrameRate;
  constexpr std::int64_t still = std::int64_t{kStillMs} * 1'000'000;
  if (again) {
    if (started_ && now_ns - served_ns_ < still) return false;
    served_ns_ = now_ns;
    return true;
  }
  // A frame a little early still counts as the due one: frames of a source at
  // the same rate come a millisecond or two either side of their moment.
  if (started_ && now_ns < due_ns_ - period / 4) return false;
  // After a pause of the compositor's (a still screen), the pace starts again
  // from this frame rather than catching up with a burst.
  due_ns_ = started_ && now_ns - due_ns_ < period ? due_ns_ + period : now_ns + period;
  started_ = true;
  served_ns_ = now_ns;
  return true;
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
