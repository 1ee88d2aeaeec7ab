#include "common/screen_cast_rules.h"

namespace fw::detail {

std::string pipewire_pipeline(int fd, std::uint32_t node) {
  return "pipewiresrc fd=" + std::to_string(fd) + " path=" + std::to_string(node) +
         " keepalive-time=" + std::to_string(kKeepaliveMs) +
         " always-copy=true ! videoconvert ! videorate drop-only=true max-rate=" + std::to_string(kMaxFrameRate) +
         " ! video/x-raw,format=BGRx ! appsink name=frames sync=false max-buffers=4 drop=true";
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
