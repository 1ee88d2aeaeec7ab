#pragma once
// What a window does with an address its page asks for: the rules, apart from
// the web view that follows them.
#include <string>
#include <string_view>

namespace fw::detail {

// The address a window loads for the `url` of its description: an address in
// the pages' scheme as it stands, anything else as a path under the pages' origin
// ("screenshot.html", "/screenshot.html" -> "tovik://localhost/screenshot.html").
std::string page_address(std::string_view url);

// The address to load again after the view was rebuilt: the page last shown when
// it was one of ours, else the pages' root.
std::string reload_address(std::string_view last_shown);

struct NavigationRequest {
  std::string_view uri;
  bool new_window = false;      // the page asked for a window of its own
  std::string_view frame_name;  // the target frame, "_blank" for a new one
  bool link_click = false;      // a click on a link (not a script or a form)
  bool ctrl_or_shift = false;   // with Ctrl or Shift held
};

enum class NavigationVerdict {
  Allow,            // shown in this view
  OpenExternally,   // refused here, handed to the desktop's default application
  Refuse,           // refused
};

// Only the application's own pages are shown, in the view that asked; local
// documents (about:, blob: of our origin, data:) are what frames inside them
// use. A web, mail or phone address meant for a new window (a new-window
// request, target "_blank", Ctrl or Shift on a link) goes to the default
// application; every other address is refused.
NavigationVerdict decide_navigation(const NavigationRequest& request);

}  // namespace fw::detail
