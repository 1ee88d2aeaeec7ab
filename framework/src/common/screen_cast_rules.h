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
// and hands BGRx frames (the recorder's bgr0) to the appsink "frames".
std::string pipewire_pipeline(int fd, std::uint32_t node);

// The portal's answer codes (org.freedesktop.portal.Request.Response).
enum class PortalAnswer { Granted, Cancelled, Refused, Other };
PortalAnswer portal_answer(std::uint32_t response);

}  // namespace fw::detail
