// Toasts, dialog panels, full-screen panels and the settings windows on a real
// X desk of two monitors.
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "commands/dialog.h"
#include "commands/win.h"
#include "desk.h"
#include "utils/store.h"
#include "window/builder.h"
#include "window/control.h"

namespace desk {
namespace {

namespace win = vr_screenshot_lib::commands::win;
using Clock = std::chrono::steady_clock;

// Pixels of the toast's mark: clearly green (success) or blue (info).
int marked_pixels(const Shot& s, int channel) {
  // `channel` is the byte index within an RGB pixel, 0 to 2; the modulo picks the other two. For
  // channel 1, the pixel (40, 180, 90) counts, since 180 exceeds 120, 140 and 90. The pixel (100,
  // 140, 100) does not, since 140 is not above 150.
  int n = 0;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const unsigned char* p = s.at(x, y);
      int c = p[channel], o1 = p[(channel + 1) % 3], o2 = p[(channel + 2) % 3];
      if (c > 120 && c > o1 + 50 && c > o2 + 50) ++n;
    }
  return n;
}
int green_pixels(const Shot& s) { return marked_pixels(s, 1); }
// Reads the geometry anew on each call, so that a polling caller follows a toast that is moved or
// resized between polls.
int green_or_blue(const std::string& xid) {
  Shot s = shoot(geometry(xid));
  return green_pixels(s) + marked_pixels(s, 2);
}

// Waits once for the start-up windows and their pages.
class Started : public testing::Environment {
 public:
  // The steps build on each other, and each assertion leaves the function at its first failure.
  // googletest then runs no tests, as a fatal failure in the global set-up stops them.
  void SetUp() override {
    ASSERT_TRUE(wait_until([] { auto id = x_window("main"); return !id.empty() && is_mapped(id); }, 20000))
        << "main is never shown";
    // The hidden windows' pages load meanwhile (those loaded on demand wait
    // until they are first needed).
    ASSERT_TRUE(wait_until([] {
      return on_main([] {
        for (auto& w : app().windows())
          if (w->page_requested() && !w->page_loaded()) return false;
        return true;
      });
    }, 30000)) << "a page never finishes loading";
    // The toast page exists once a toast shows: the page's scripts load after
    // the document itself.
    const std::string toast = x_window("toast_panel");
    // The request itself is repeated: each round asks for a toast and gives it 1.5 s to be mapped
    // with more than 20 coloured pixels. A single request could come before the page's scripts are
    // ready to draw it, and waiting longer would not bring it back.
    ASSERT_TRUE(wait_until([&] {
      win::show_toast_window(app(), "info", "…", "primary");
      return wait_until([&] { return is_mapped(toast) && green_or_blue(toast) > 20; }, 1500);
    }, 30000)) << "the toast page never shows a toast";
    // Lets the last of these toasts go away, because the first toast test requires the window to
    // be unmapped when it begins.
    ASSERT_TRUE(wait_until([&] { return !is_mapped(toast); }, 10000));
  }
};
// The initializer registers the environment before main runs, and googletest takes ownership of
// the object. The recording victim never calls RUN_ALL_TESTS, so this set-up does not run there.
const auto* const kStarted = testing::AddGlobalTestEnvironment(new Started);

// Fixture that refuses any other desk layout: the tests below compute positions from a primary
// monitor at index 0 and a second one whose left edge is at x = 1920.
struct Desk : testing::Test {
  std::vector<fw::Monitor> mons;
  void SetUp() override {
    mons = monitors();
    ASSERT_EQ(mons.size(), 2u);
    ASSERT_TRUE(mons[0].is_primary);
    ASSERT_EQ(mons[1].x, 1920);
  }
  std::string id(int i) const { return std::to_string(mons[i].id); }
  // Gives the tests a known focus holder to compare with. A failed assertion here leaves only this
  // helper; the calling test records the failure and goes on.
  void focus_main() {
    std::string m = x_window("main");
    on_main([] { app().get_window("main")->set_focus(); });
    ASSERT_TRUE(wait_until([&] { return active_window() == m; }, 5000)) << "main never takes the focus";
  }
};

TEST_F(Desk, ToastShowsOnTheAskedMonitorWithoutTakingFocusAndHidesItself) {
  focus_main();
  const std::string toast = x_window("toast_panel");
  ASSERT_FALSE(toast.empty());
  ASSERT_FALSE(is_mapped(toast));

  // The clock starts before the request and is read after the hide is noticed, so the measured
  // time is never shorter than the toast's time on screen. The check below thus reports only a
  // toast that hides well too early.
  auto shown_at = Clock::now();
  win::show_toast_window(app(), "success", "已复制到剪贴板", id(1));
  ASSERT_TRUE(wait_until([&] { return is_mapped(toast); }, 3000)) << "the toast never shows";
  // Centred on the second monitor, 150 points below its top.
  Geometry g = geometry(toast);
  // 1920 + 800 - 150 = 2570: the middle of the 1600 wide monitor less half of the toast's width of
  // 300.
  EXPECT_EQ(g.x, 1920 + 1600 / 2 - 150);
  EXPECT_EQ(g.y, 150);
  EXPECT_EQ(g.width, 300);
  EXPECT_EQ(g.height, 60);
  // Its page paints the message with the success mark.
  EXPECT_TRUE(wait_until([&] { return green_pixels(shoot(g)) > 20; }, 3000)) << "no success mark on screen";
  EXPECT_EQ(active_window(), x_window("main")) << "the toast took the focus";

  ASSERT_TRUE(wait_until([&] { return !is_mapped(toast); }, 6000)) << "the toast never hides";
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - shown_at).count();
  EXPECT_GE(ms, 2400) << "hidden too early";
}

TEST_F(Desk, ANewerToastOutlivesTheEarlierOnesHide) {
  const std::string toast = x_window("toast_panel");
  win::show_toast_window(app(), "error", "复制失败", id(0));
  ASSERT_TRUE(wait_until([&] { return is_mapped(toast); }, 3000));
  EXPECT_EQ(geometry(toast).x, 1920 / 2 - 150);
  // With the sleep further down, the mapped check falls about 3.3 s after the first toast and 1.8
  // s after the second. That is past the 2400 ms a toast lasts at least, counted from the first,
  // but short of it counted from the second. Changing either sleep means keeping both relations.
  sleep_ms(1500);
  auto second = Clock::now();
  win::show_toast_window(app(), "success", "已保存", id(1));
  // The first toast's hide falls due meanwhile; the second one stays its full time.
  sleep_ms(1800);
  EXPECT_TRUE(is_mapped(toast)) << "the first toast's timer hid the second";
  EXPECT_EQ(geometry(toast).x, 1920 + 1600 / 2 - 150);
  ASSERT_TRUE(wait_until([&] { return !is_mapped(toast); }, 5000));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - second).count();
  EXPECT_GE(ms, 2400);
}

TEST_F(Desk, DialogHidesWhenItLosesFocusUnlessPinned) {
  const std::string label = "dialog_panel_" + id(1);
  const std::string dialog = x_window(label);
  ASSERT_FALSE(dialog.empty());
  // The unpinned round comes first and ends with the dialog hidden, so the pinned round has to
  // open it again. The pinned round leaves it on screen, which is why the end of the test hides
  // it.
  for (bool pinned : {false, true}) {
    SCOPED_TRACE(pinned ? "pinned" : "not pinned");
    on_main([&] { (void)vr_screenshot_lib::utils::store::set_store_value(app(), label + "_isToped", pinned); });
    ASSERT_TRUE(on_main([&] {
      return static_cast<bool>(vr_screenshot_lib::commands::dialog::open_dialog_event(app(), "qrcode", "", id(1), "[]"));
    }));
    ASSERT_TRUE(wait_until([&] { return is_mapped(dialog); }, 3000)) << "the dialog never shows";
    Geometry g = geometry(dialog);
    EXPECT_GE(g.x, 1920);
    EXPECT_LE(g.x + g.width, 1920 + 1600);
    // Without this wait the dialog might never have held the focus, and moving the focus to main
    // would then test nothing.
    ASSERT_TRUE(wait_until([&] { return active_window() == dialog; }, 3000)) << "the dialog has no focus";
    focus_main();
    if (pinned) {
      // That nothing happens can only be seen by giving it time, so this is a fixed sleep and not
      // a poll.
      sleep_ms(800);
      EXPECT_TRUE(is_mapped(dialog)) << "a pinned dialog hid itself";
    } else {
      EXPECT_TRUE(wait_until([&] { return !is_mapped(dialog); }, 3000)) << "the dialog stays after losing focus";
    }
  }
  // Clears the stored pin and hides the dialog, so that later tests do not meet a pinned panel on
  // the second monitor.
  on_main([&] {
    (void)vr_screenshot_lib::utils::store::set_store_value(app(), label + "_isToped", false);
    (void)win::hide_dialog_window(app(), label);
  });
}

// Bottom-to-top order of the managed windows, as the window manager keeps it.
std::vector<std::string> stacking() {
  std::string s = sh("xprop -root -notype _NET_CLIENT_LIST_STACKING");
  std::vector<std::string> ids;
  // xprop prints hexadecimal ids while xdotool prints decimal ones, so they are converted to
  // compare as equal strings: 0x1a00003 becomes "27262979". strtoul stops at the comma after each
  // id.
  for (std::size_t p = s.find("0x"); p != std::string::npos; p = s.find("0x", p + 2))
    ids.push_back(std::to_string(std::strtoul(s.c_str() + p, nullptr, 16)));
  return ids;
}

TEST_F(Desk, FullScreenPanelsShowAboveAnotherProgramsFullScreenWindow) {
  // Another program's full-screen window on the first monitor, in front and focused.
  sh("(display -title other-fullscreen -size 640x480 xc:red >/dev/null 2>&1 &)");
  std::string other;
  // The viewer is started in the background, so its window turns up some time after the shell has
  // returned.
  ASSERT_TRUE(wait_until([&] {
    other = sh("xdotool search --onlyvisible --name other-fullscreen 2>/dev/null | head -1");
    while (!other.empty() && other.back() == '\n') other.pop_back();
    return !other.empty();
  }, 5000));
  sh("wmctrl -i -r " + other + " -b add,fullscreen; xdotool windowactivate --sync " + other + " 2>/dev/null");
  sleep_ms(500);

  const std::string label = "screenshot_panel_" + id(0);
  const std::string panel = x_window(label);
  ASSERT_TRUE(on_main([&] { return static_cast<bool>(vr_screenshot_lib::window::control::show_multi_screen_panel(app(), label, "fullscreen")); }));
  ASSERT_TRUE(wait_until([&] { return is_mapped(panel); }, 3000));
  sleep_ms(500);
  auto order = stacking();
  // Index in the bottom-to-top list, so the larger number is the window nearer the top.
  auto pos = [&](const std::string& x) { return std::find(order.begin(), order.end(), x) - order.begin(); };
  EXPECT_GT(pos(panel), pos(other)) << "the other program's full-screen window is above the panel";
  Geometry g = geometry(panel);
  EXPECT_EQ(g.x, 0);
  // The panel begins one pixel above the monitor and is one pixel taller, so its bottom edge is
  // still at -1 + 1081 = 1080.
  EXPECT_EQ(g.y, -1);
  EXPECT_EQ(g.width, 1920);
  EXPECT_EQ(g.height, 1081);

  ASSERT_TRUE(on_main([&] { return static_cast<bool>(win::hide_fullscreen_panel(app(), "screenshot", "")); }));
  EXPECT_TRUE(wait_until([&] { return !is_mapped(panel); }, 3000));
  sh("wmctrl -i -c " + other);
}

TEST_F(Desk, SettingsWindowsShowTheirViews) {
  // Window label to the expected width and height of its client area.
  const std::map<std::string, std::pair<int, int>> windows = {
      {"shortcut_window", {420, 220}}, {"about_window", {420, 260}},
      {"save_window", {420, 260}},     {"more_setting_window", {420, 212}}};
  for (const auto& [label, size] : windows) {
    SCOPED_TRACE(label);
    const std::string xid = x_window(label);
    ASSERT_FALSE(xid.empty());
    ASSERT_TRUE(on_main([&] { return static_cast<bool>(win::show_window(app(), label)); }));
    ASSERT_TRUE(wait_until([&] { return is_mapped(xid); }, 3000));
    Geometry g = geometry(xid);
    EXPECT_EQ(g.width, size.first);
    EXPECT_EQ(g.height, size.second);
    // Something is painted: the area is not one flat colour.
    EXPECT_TRUE(wait_until([&] {
      Shot s = shoot(g);
      if (s.rgb.empty()) return false;
      // Compares each byte with the same channel of the first pixel, starting at the second pixel:
      // byte 7 is a green value and is held against byte 1. One difference is enough.
      for (std::size_t i = 3; i < s.rgb.size(); ++i)
        if (s.rgb[i] != s.rgb[i % 3]) return true;
      return false;
    }, 5000));
    on_main([&] { app().get_window(label)->hide(); });
  }
}

TEST_F(Desk, DeviceFrameChooserIsRebuiltOnEachRequestAndNeverDoubled) {
  namespace builder = vr_screenshot_lib::window::builder;
  std::string first_id;
  // The first round creates the chooser; the second asks again while it is still open, and must
  // end with a different X window.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto built = builder::build_choose_wrap_window(app());  // from this thread, as its callers do
    ASSERT_TRUE(built) << built.error();
    std::string xid;
    ASSERT_TRUE(wait_until([&] { xid = x_window("choose_wrap_window"); return !xid.empty() && is_mapped(xid); }, 5000));
    if (round == 0) first_id = xid;
    else EXPECT_NE(xid, first_id) << "the old chooser was reused";
    // The frame is placed at (W/2 - 548, H/2 - 302) of the primary monitor.
    auto outer = [&] {
      Geometry g = geometry(xid);
      // The extents come as left, right, top, bottom, and stay 0 if the property is absent. Taking
      // left and top off the client position gives the frame's corner: a client at (412, 266)
      // under a 28 pixel title bar has its frame at (412, 238), which is 960 - 548 and 540 - 302.
      // Width and height remain those of the client area.
      std::string ext = sh("xprop -id " + xid + " -notype _NET_FRAME_EXTENTS");
      int left = 0, right = 0, top = 0, bottom = 0;
      if (auto eq = ext.find('='); eq != std::string::npos)
        std::sscanf(ext.c_str() + eq + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom);
      return Geometry{g.x - left, g.y - top, g.width, g.height};
    };
    EXPECT_TRUE(wait_until([&] {
      Geometry g = outer();
      // Window managers may shift a decorated window by up to its title bar.
      return g.width == 1096 && g.height == 604 && std::abs(g.x - (1920 / 2 - 548)) <= 2 &&
             std::abs(g.y - (1080 / 2 - 302)) <= 30;
    }, 3000)) << "the chooser is not where it belongs: " << outer().x << "," << outer().y;
    // One window with the label, the old one gone from the display.
    int holders = 0;
    // Counts every holder of the role, because x_window stops at the first match and would not
    // notice a second one.
    std::istringstream ids(sh("xdotool search --pid " + std::to_string(getpid())));
    for (std::string id; std::getline(ids, id);)
      holders += sh("xprop -id " + id + " WM_WINDOW_ROLE 2>/dev/null").find("\"choose_wrap_window\"") != std::string::npos;
    EXPECT_EQ(holders, 1);
  }
  // Destroyed and not just hidden, since the chooser is built anew on request; the lookup may find
  // no window.
  on_main([] {
    if (auto w = app().get_window("choose_wrap_window")) w->destroy();
  });
}

}  // namespace
}  // namespace desk
