#pragma once
// Which kind of desktop session the program runs in.
#include <string_view>

namespace fw::detail {

// A Wayland session names its display in WAYLAND_DISPLAY, or says so in
// XDG_SESSION_TYPE (set by the login manager). Either may be unset (nullptr).
inline bool wayland_session(const char* wayland_display, const char* session_type) {
  if (wayland_display && *wayland_display) return true;
  return session_type && std::string_view(session_type) == "wayland";
}

}  // namespace fw::detail
