#pragma once
// The desktop's leave for a window to take the keyboard. A launcher gives the
// program it starts a token (XDG_ACTIVATION_TOKEN on Wayland,
// DESKTOP_STARTUP_ID on X11); a desktop that prevents focus stealing gives the
// keyboard only to a window shown with it. A second launch hands its token to
// the running instance, which shows its window with that.
#include <string>

namespace fw {

class App;

struct ActivationToken {
  std::string activation_token;  // XDG_ACTIVATION_TOKEN
  std::string startup_id;        // DESKTOP_STARTUP_ID
  bool empty() const { return activation_token.empty() && startup_id.empty(); }
};

// Keeps `token` for the next window of the program that is shown with the
// keyboard or given focus: that window is presented with it, and the token
// is used up. A newer token replaces one not yet used; an empty one does
// nothing. Any thread.
void hand_activation_token(App& app, ActivationToken token);

}  // namespace fw
