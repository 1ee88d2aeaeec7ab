#include "common/navigation.h"

#include <gtest/gtest.h>

#include <string>

using fw::detail::NavigationRequest;
using fw::detail::NavigationVerdict;

TEST(Navigation, PageAddresses) {
  struct Case {
    const char* url;
    const char* want;
  };
  // Leading slashes are all dropped before the path is joined to the root, so "///main?x=1#y"
  // comes out with a single slash and its query and fragment intact. An address already in the
  // tovik scheme passes unchanged, even for another host. An https address counts as a mere path
  // and lands under our own host instead of leading to the web.
  const Case cases[] = {
      {"", "tovik://localhost/"},
      {"/", "tovik://localhost/"},
      {"screenshot.html", "tovik://localhost/screenshot.html"},
      {"/screenshot.html", "tovik://localhost/screenshot.html"},
      {"///main?x=1#y", "tovik://localhost/main?x=1#y"},
      {"tovik://localhost/preview.html", "tovik://localhost/preview.html"},
      {"tovik://other/x", "tovik://other/x"},
      {"https://example.com/", "tovik://localhost/https://example.com/"},
  };
  for (const Case& c : cases) EXPECT_EQ(fw::detail::page_address(c.url), c.want) << c.url;
}

TEST(Navigation, ReloadAddresses) {
  struct Case {
    const char* last;
    const char* want;
  };
  const Case cases[] = {
      {"", "tovik://localhost/"},
      {"tovik://localhost/editor.html?id=3", "tovik://localhost/editor.html?id=3"},
      {"tovik://localhost", "tovik://localhost"},
      {"about:blank", "tovik://localhost/"},
      {"tovik://localhost.example.com/", "tovik://localhost/"},
  };
  for (const Case& c : cases) EXPECT_EQ(fw::detail::reload_address(c.last), c.want) << c.last;
}

TEST(Navigation, Verdicts) {
  constexpr auto Allow = NavigationVerdict::Allow;
  constexpr auto External = NavigationVerdict::OpenExternally;
  constexpr auto Refuse = NavigationVerdict::Refuse;
  struct Case {
    const char* what;
    const char* uri;
    bool new_window;
    const char* frame;
    bool link_click;
    bool ctrl_or_shift;
    NavigationVerdict want;
  };
  // Leaving for an outside program takes both a fitting scheme and a sign that the user wants it:
  // a new window, the frame _blank, or a link click together with Ctrl or Shift. The same https
  // address is refused with the click alone or the key alone. Schemes are compared whole and
  // without regard to case, so HTTPS passes and httpsx does not.
  const Case cases[] = {
      // what, address, new window, target frame, link click, Ctrl or Shift, verdict
      {"our root", "tovik://localhost", false, "", false, false, Allow},
      {"our page", "tovik://localhost/screenshot.html", false, "", false, false, Allow},
      {"our query", "tovik://localhost?x=1", false, "", false, false, Allow},
      {"our fragment", "tovik://localhost#top", false, "", false, false, Allow},
      {"a look-alike host", "tovik://localhost.example.com/", false, "", false, false, Refuse},
      {"a look-alike port", "tovik://localhost:8080/", false, "", false, false, Refuse},
      {"another host of our scheme", "tovik://other/", false, "", false, false, Refuse},
      {"about:blank in a frame", "about:blank", false, "", false, false, Allow},
      {"our blob", "blob:tovik://localhost/1234-abcd", false, "", false, false, Allow},
      {"a foreign blob", "blob:https://example.com/1234", false, "", false, false, Refuse},
      {"a look-alike blob", "blob:tovik://localhost.evil/1", false, "", false, false, Refuse},
      {"data", "data:text/html,hi", false, "", false, false, Allow},
      {"no address", "", false, "", false, false, Refuse},
      {"the web in this view", "https://example.com/", false, "", false, false, Refuse},
      {"a link clicked plainly", "https://example.com/", false, "", true, false, Refuse},
      {"a link with Ctrl or Shift", "https://example.com/", false, "", true, true, External},
      {"a script navigation with Ctrl held", "https://example.com/", false, "", false, true, Refuse},
      {"target _blank", "http://example.com/", false, "_blank", false, false, External},
      {"another named frame", "http://example.com/", false, "side", false, false, Refuse},
      {"a new-window request", "https://example.com/", true, "", false, false, External},
      {"scheme case does not matter", "HTTPS://example.com/", true, "", false, false, External},
      {"mail", "mailto:a@example.com", true, "", false, false, External},
      {"phone", "tel:+4912345", false, "_blank", false, false, External},
      {"a file address never leaves", "file:///etc/passwd", true, "", false, false, Refuse},
      {"a script address never runs", "javascript:alert(1)", false, "_blank", false, false, Refuse},
      {"our page in a new window", "tovik://localhost/x.html", true, "", false, false, Refuse},
      {"a look-alike scheme", "httpsx://example.com/", true, "", false, false, Refuse},
  };
  for (const Case& c : cases) {
    // A fresh request for each row keeps flags from carrying over from the row before.
    NavigationRequest r;
    r.uri = c.uri;
    r.new_window = c.new_window;
    r.frame_name = c.frame;
    r.link_click = c.link_click;
    r.ctrl_or_shift = c.ctrl_or_shift;
    EXPECT_EQ(fw::detail::decide_navigation(r), c.want) << c.what;
  }
}
