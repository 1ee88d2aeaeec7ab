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
// A frame may be the last one served again (pipewiresrc's keepalive, sent
// kKeepaliveMs after the last frame when the compositor sent none): it tells
// the recorder nothing new, and is served only once nothing has been for
// kStillMs, so that a still screen still feeds the recorder. Served or not,
// it takes no new frame's turn. A window that changes 20 times a second, or
// a scale-2 monitor that GNOME casts 10 to 15 times a second, comes more
// than kKeepaliveMs apart: the repeat came first, counted as the due frame,
// and the new picture 10 ms after it was refused, so the clip showed the old
// one again a frame longer (a third of the new pictures, measured).
inline constexpr int kStillMs = 100;

class FramePace {
 public:
  // Whether the frame that came at `now_ns` (a steady clock) is served;
  // `again`: it is the last frame served, sent again.
  bool take(std::int64_t now_ns, bool again = false);

 private:
  bool started_ = false;
  std::int64_t due_ns_ = 0;     // when the next new frame is due
  std::int64_t served_ns_ = 0;  // when a frame was last served
};

// The portal's answer codes (org.freedesktop.portal.Request.Response).
enum class PortalAnswer { Granted, Cancelled, Refused, Other };
PortalAnswer portal_answer(std::uint32_t response);

}  // namespace fw::detail
