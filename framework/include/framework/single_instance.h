#pragma once
// One running instance per user and desk: a second launch on the same desk
// hands its request to the running one over a Unix socket and ends; one on
// another desk, or of another user, runs on its own.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/result.h"

namespace fw {

// What tells one user's desks apart, and where that user's private runtime
// files go. Read from the process by desk_environment().
struct DeskEnvironment {
  std::string runtime_dir;      // XDG_RUNTIME_DIR
  std::string wayland_display;  // WAYLAND_DISPLAY: a Wayland session
  std::string display;          // DISPLAY: an X11 session
  unsigned uid = 0;             // the effective user
};
DeskEnvironment desk_environment();

// The desk as a file-name part: "wl-wayland-0" for WAYLAND_DISPLAY=wayland-0
// (a Wayland session names its desk so even with XWayland's DISPLAY set),
// "x11-0" for DISPLAY=:0 or :0.1, "none" without either; other characters
// are escaped, so that two desks never share a name.
std::string desk_name(const DeskEnvironment& env);

// Where the socket of `identifier` for this desk may live: in the runtime
// folder when one is named (`runtime_path`, empty otherwise), else in a
// folder of the user's own under /tmp (`fallback_dir`, mode 0700, its name
// holding the uid). The identifier has "." and "-" turned into "_".
struct SocketPlace {
  std::string runtime_path;
  std::string fallback_dir;
  std::string fallback_path;
};
SocketPlace single_instance_socket_place(const std::string& identifier, const DeskEnvironment& env);

// The path to use: the runtime folder's when it is a folder of `uid` that no
// one else may enter, else the fallback, whose folder is made when missing.
// A fallback folder that is not a plain folder of `uid` is refused (its
// owner could read or replace the socket): the error says which.
Result<std::string> prepare_single_instance_socket(const SocketPlace& place, unsigned uid);

// What a second launch hands over: its arguments (without the program's
// name) and the activation tokens the desktop gave it, so that the running
// instance's next window may take the keyboard.
struct LaunchRequest {
  std::vector<std::string> args;
  std::string activation_token;  // XDG_ACTIVATION_TOKEN (Wayland)
  std::string startup_id;        // DESKTOP_STARTUP_ID (X11)
  bool operator==(const LaunchRequest&) const = default;
};
// The request from this process's arguments and environment.
LaunchRequest launch_request_from_process(const std::vector<std::string>& args);
// NUL-separated records, each a tag and its text: "a" an argument, "t" the
// activation token, "s" the startup id.
std::string encode_launch_request(const LaunchRequest& request);
// The bytes of a peer: anything but what encode_launch_request makes (an
// unknown record, a token twice or with blanks or control characters, too
// many or too long arguments) is refused with the reason.
Result<LaunchRequest> decode_launch_request(const std::string& bytes);

class SingleInstance {
 public:
  enum class Outcome {
    Primary,    // we listen now; keep the object alive for the run
    Secondary,  // another instance answered and got our request: exit(0)
    Unguarded,  // something else went wrong: carry on without the guard
  };
  using OnSecondLaunch = std::function<void(LaunchRequest request)>;

  // Tries to connect to `socket_path`. When an instance of the same user answers, the
  // request is sent and the outcome is Secondary. When nothing listens, a stale
  // socket of ours is removed and we listen. A socket owned by another user is
  // never removed. `on_second` runs on the guard's own thread, only for a peer of
  // our own user whose request reads well.
  static std::unique_ptr<SingleInstance> acquire(const std::string& socket_path, const LaunchRequest& request,
                                                 OnSecondLaunch on_second, Outcome* outcome);
  // Only the first half of acquire, for a launcher that must not become the
  // instance itself: hands `request` to the instance of our own user that
  // listens on `socket_path`. True when one took it; false when none listens
  // there (no socket, or a stale one, which is left for the instance to
  // come); an error for a socket of another user or one that cannot be reached.
  static Result<bool> hand_over(const std::string& socket_path, const LaunchRequest& request);
  ~SingleInstance();

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw
