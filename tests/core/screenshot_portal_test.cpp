// A capture where the desktop portal hands the screen over (a Wayland
// session): one portal call for all monitors, and a portal that refuses, is
// missing or fails tells the user and opens nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "commands/screenshot.h"
#include "framework/log.h"
#include "framework/store.h"
#include "test_app.h"
#include "utils/image/codec.h"
#include "utils/store.h"

namespace {
namespace shot = vr_screenshot_lib::commands::screenshot;
namespace store = vr_screenshot_lib::utils::store;
namespace fs = std::filesystem;
using Portal = fw::HeadlessBackend::PortalAnswer;
using tovik_test::monitor;

// A scale-2 monitor and a scale-1 one beside it, small to keep the PNG work short.
std::vector<fw::Monitor> desk() { return {monitor(7, 0, 0, 32, 20, true, 2), monitor(42, 32, 0, 24, 16, false)}; }

// Stands in for the pages by reporting every window whose label starts with "screenshot_panel_" as
// loaded; rfind from position 0 matches only at the start. A failed ASSERT_TRUE leaves just this
// helper, so the calling test carries on.
void loaded(fw::App& app) {
  for (const auto& w : app.windows())
    if (w->label().rfind("screenshot_panel_", 0) == 0) ASSERT_TRUE(shot::screenshot_panel_loaded_event(app, w->label()));
}

// Pumps the loop in turns with short sleeps until no capture is in progress. After 60 seconds it
// gives up without failing, and the caller's own checks have to show the problem.
void until_written(fw::App& app, fw::HeadlessBackend& b) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (shot::captures_in_progress(app) > 0 && std::chrono::steady_clock::now() < give_up) {
    b.run_until_idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One more pass handles whatever was queued between the last pass and the count reaching zero.
  b.run_until_idle();
}

// A window that doesn't exist counts as not visible, so a false result doesn't prove that the
// window was created.
bool visible(fw::App& app, const std::string& label) {
  auto w = app.get_window(label);
  return w && w->is_visible();
}

std::vector<fw::Json> toasts(const fw::HeadlessBackend& b) {
  std::vector<fw::Json> out;
  for (const auto& e : b.events())
    if (e.label == "toast_panel" && e.event == "toast") out.push_back(e.payload);
  return out;
}

// A missing tmp folder gives an empty list, the same as an empty one. Directory order is
// unspecified, hence the sort.
std::vector<std::string> temp_files(const fs::path& root) {
  std::vector<std::string> names;
  if (fs::exists(root / "tmp"))
    for (const auto& e : fs::directory_iterator(root / "tmp")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ScreenshotPortal, EveryMonitorIsCutFromOneCallAtItsOwnPixels) {
  const fs::path root = tovik_test::make_temp_dir("portal-ok");
  {
    tovik_test::HeadlessRun run(root);
    ASSERT_TRUE(run.app);
    run.backend->set_monitors(desk());
    run.run([&](fw::App& app, fw::HeadlessBackend& b) {
      loaded(app);
      store::set_store_value(app, "screen_ids", fw::Json::array({7, 42}));
      b.script_portal(Portal::Granted);
      b.clear_records();
      ASSERT_TRUE(shot::open_screenshot_event(app));
      until_written(app, b);
      // Two monitors are selected but one call is expected: the portal's picture covers both and
      // is cut up afterwards.
      EXPECT_EQ(b.portal_calls(), 1);
      EXPECT_TRUE(visible(app, "screenshot_panel_7"));
      EXPECT_TRUE(visible(app, "screenshot_panel_42"));
      EXPECT_TRUE(b.messages().empty());
      EXPECT_TRUE(toasts(b).empty());

      // The next capture is a moment of its own.
      for (const char* label : {"screenshot_panel_7", "screenshot_panel_42"}) app.get_window(label)->hide();
      b.run_until_idle();
      ASSERT_TRUE(shot::open_screenshot_event(app));
      until_written(app, b);
      // The count runs on from the first capture, so 2 means the second one asked the portal again
      // instead of reusing the earlier picture.
      EXPECT_EQ(b.portal_calls(), 2);
    });
  }
  fw::Store::close_all_for_tests();
  // Each file holds its monitor's own pixels at its own scale.
  struct Want {
    // Sizes are in physical pixels: monitor 7 is 32x20 at scale 2, so 64x40, while monitor 42
    // stays 24x16.
    std::uint32_t id, w, h;
  } wants[] = {{7, 64, 40}, {42, 24, 16}};
  for (const auto& want : wants) {
    SCOPED_TRACE(want.id);
    auto img = vr_screenshot_lib::utils::image::decode_file(
        (root / "tmp" / ("screenshot_bg_" + std::to_string(want.id) + ".png")).string());
    ASSERT_TRUE(img) << img.error();
    ASSERT_EQ(img->width, want.w);
    ASSERT_EQ(img->height, want.h);
    // Mismatches are counted and checked once, so a bad picture gives one failure instead of up to
    // 2560 for monitor 7.
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < want.h; ++y)
      for (std::uint32_t x = 0; x < want.w; ++x) {
        auto px = fw::HeadlessBackend::capture_pixel(want.id, x, y);
        // Rows are packed at four bytes a pixel: for monitor 7, x=3 and y=2 start at byte (2 * 64
        // + 3) * 4 = 524.
        if (!std::equal(px.begin(), px.end(), &img->rgba[(static_cast<std::size_t>(y) * want.w + x) * 4])) ++wrong;
      }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(ScreenshotPortal, ARefusedMissingOrFailingPortalTellsTheUserAndOpensNothing) {
  struct Case {
    const char* name;
    Portal answer;
    bool dialog;  // the permission dialog, else the error toast
  } cases[] = {
      {"refused", Portal::Denied, true},
      {"missing", Portal::Missing, false},
      {"failing", Portal::Failing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = tovik_test::make_temp_dir("portal-refused");
    fw::log::reset_for_tests();
    {
      tovik_test::HeadlessRun run(root);
      ASSERT_TRUE(run.app);
      run.backend->set_monitors(desk());
      run.run([&](fw::App& app, fw::HeadlessBackend& b) {
        loaded(app);
        store::set_store_value(app, "screen_ids", fw::Json::array({7, 42}));
        b.script_portal(c.answer);
        b.clear_records();
        EXPECT_FALSE(shot::open_screenshot_event(app));
        // Waits even though the call returned false, so that any capture work still running ends
        // before the windows and files are checked.
        until_written(app, b);
        // Exactly one call means a failed answer is neither retried nor asked for again per
        // monitor.
        EXPECT_EQ(b.portal_calls(), 1);
        EXPECT_FALSE(visible(app, "screenshot_panel_7"));
        EXPECT_FALSE(visible(app, "screenshot_panel_42"));
        const auto messages = b.messages();
        const auto shown = toasts(b);
        if (c.dialog) {
          // The size must be asserted before messages[0] is read. A failure here returns from the
          // lambda only, so the checks after the run still happen.
          ASSERT_EQ(messages.size(), 1u);
          EXPECT_EQ(messages[0].title, "提示");
          EXPECT_EQ(messages[0].message, "请授予截图权限");
          EXPECT_EQ(messages[0].kind, fw::MessageKind::Warning);
          EXPECT_EQ(messages[0].ok_label, "OK");
          EXPECT_TRUE(shown.empty());
        } else {
          EXPECT_TRUE(messages.empty());
          ASSERT_EQ(shown.size(), 1u);
          EXPECT_EQ(shown[0]["toastType"], "error");
          EXPECT_EQ(shown[0]["message"], "截图失败");
        }
        // No settings page of another system is opened.
        EXPECT_TRUE(b.spawned().empty());
      });
    }
    fw::Store::close_all_for_tests();
    // No picture of any kind is left for the pages to show.
    EXPECT_EQ(temp_files(root), std::vector<std::string>{});
  }
}

}  // namespace
