// The navigation and link rules of the windows.
#include "common/navigation.h"

#include <cctype>

#include "framework/assets.h"

namespace fw::detail {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// Our origin itself, or an address below it (a path, a query or a fragment).
bool on_our_origin(std::string_view uri) {
  if (!starts_with(uri, kPageOrigin)) return false;
  const std::string_view rest = uri.substr(kPageOrigin.size());
  // The origin must end where the host name ends; without this test, the origin followed by
  // "x/page" would count as ours.
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

bool allowed_in_view(std::string_view uri) {
  if (on_our_origin(uri)) return true;
  if (starts_with(uri, "blob:")) {
    const std::string_view inner = uri.substr(5);
    return starts_with(inner, kPageOrigin) && inner.substr(kPageOrigin.size(), 1) == "/";
  }
  return starts_with(uri, "about:") || starts_with(uri, "data:");
}

// An address another application should show: the web, mail and phone schemes.
bool external_link(std::string_view uri) {
  // Schemes are case-insensitive, so "HTTPS:" counts as well.
  for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
    if (starts_with_ignoring_case(uri, scheme)) return true;
  }
  return false;
}

}  // namespace

std::string page_address(std::string_view url) {
  const std::string scheme = std::string(kPageScheme) + "://";
  if (starts_with(url, scheme)) return std::string(url);
  // All leading slashes go, so that exactly one follows the origin: "a.html" and "//a.html" give
  // the same address, and "" or "//" gives the root.
  const auto first = url.find_first_not_of('/');
  url.remove_prefix(first == std::string_view::npos ? url.size() : first);
  return std::string(kPageOrigin) + "/" + std::string(url);
}

std::string reload_address(std::string_view last_shown) {
  if (!on_our_origin(last_shown)) return std::string(kPageOrigin) + "/";
  return std::string(last_shown);
}

NavigationVerdict decide_navigation(const NavigationRequest& r) {
  // A request for a new window never gets Allow, not even for one of our own pages; as those have
  // no external scheme, it ends in Refuse.
  if (!r.new_window && allowed_in_view(r.uri)) return NavigationVerdict::Allow;
  // A plain click on an https link that stays in its frame is refused; the same click with Ctrl,
  // or with target "_blank", opens it externally.
  const bool elsewhere = r.new_window || r.frame_name == "_blank" || (r.link_click && r.ctrl_or_shift);
  if (elsewhere && external_link(r.uri)) return NavigationVerdict::OpenExternally;
  return NavigationVerdict::Refuse;
}

}  // namespace fw::detail
