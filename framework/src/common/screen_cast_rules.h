#pragma once
// The rules of the ScreenCast road that need no desktop: what GStreamer is
// asked to run and what the portal's answers mean.
#include <cstdint>
#include <string>

namespace fw::detail {

// How often pipewiresrc hands the last frame again while the screen is still:
// the compositor sends frames only where something changed, and a recorder
// fed nothing for a while would wait (and a pause or stop with it).
inline constexpr int kKeepaliveMs = 40;
// Frames a second at most: the recorder takes 30 and repeats a frame where
// none came (its constant rate), so more would only cost copying.
inline constexpr int kMaxFrameRate = 30;

// The pipeline that reads the portal's PipeWire node through the remote `fd`
// and hands BGRx frames (the recorder's bgr0) to the appsink "frames",
// asking the compositor for kMaxFrameRate frames a second at most.
std::string pipewire_pipeline(int fd, std::uint32_t node);
// Its part after the source: from any raw video to BGRx in the appsink.
std::string frame_chain();

// Which of the frames from the appsink are served: at most kMaxFrameRate a
// second, each one taken as soon as it may be (a compositor may send more
// than the stream asked for). The compositor's frames carry no duration, and
// GStreamer's videorate asserts on such buffers when asked for a rate at most
// (its drop-only max-rate), which ends the program; so the rate is kept here,
// by the moment each frame came.
class FramePace {
 public:
  // Whether the frame that came at `now_ns` (a steady clock) is served.
  bool take(std::int64_t now_ns);

 private:
  bool started_ = false;
  std::int64_t due_ns_ = 0;  // when the next frame is due
};

// The portal's answer codes (org.freedesktop.portal.Request.Response).
enum class PortalAnswer { Granted, Cancelled, Refused, Other };
PortalAnswer portal_answer(std::uint32_t response);

}  // namespace fw::detail
