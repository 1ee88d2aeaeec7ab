/*
 * Drives the app on a headless backend to check what happens to its windows on close, reopen,
 * resize and destruction, what a run does to a live recording when it ends, and what start-up
 * leaves behind. Most tests give a HeadlessRun a fresh folder and act inside its callback,
 * draining the queue before they look at windows or at recorded operations and events. Monitors
 * are set before the run, so start-up builds the panels for them. Log and file checks come after
 * the run has been destroyed, when the exit work is done.
 */
#include <gtest/gtest.h>

#include <regex>

#include "commands/screenshot.h"
#include "lib/lib.h"
#include "lib/state.h"
#include "ostrel_nspanel/lib.h"
#include "recording_fixture.h"
#include "test_app.h"
#include "utils/recording/recording.h"

namespace {
using tovik_test::HeadlessRun;

// The match is exact and case-sensitive, apart from the "preview_panel_" prefix. That prefix
// counts even with nothing after it, but not without its last underscore.
TEST(CloseRule, CoversTheLongLivedWindowsOnly) {
  struct Case {
    const char* label;
    bool hides;
  } cases[] = {
      {"main", true},           {"save_window", true},        {"about_window", true},
      {"shortcut_window", true}, {"video_crop_window", true}, {"more_setting_window", true},
      {"preview_panel_1", true}, {"preview_panel_", true},     {"preview_panel", false},
      {"choose_wrap_window", false}, {"toast_panel", false},  {"Main", false}, {"main ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vr_screenshot_lib::closes_by_hiding(c.label), c.hides) << c.label;
}

// Keeps the recorded order, so a test can compare one window's whole sequence while other windows
// add operations in between.
std::vector<std::string> ops_of(const fw::HeadlessBackend& b, const std::string& label) {
  std::vector<std::string> out;
  for (const auto& op : b.ops())
    if (op.label == label) out.push_back(op.op);
  return out;
}

// One sequence covers both halves: "hide" comes from the close request, "show" and "set_focus"
// from the reopen.
TEST(CloseRule, ClosingMainHidesItAndReopenShowsAndFocusesIt) {
  HeadlessRun run(tovik_test::make_temp_dir("close"));
  run.run([](fw::App& app, fw::HeadlessBackend& b) {
    b.clear_records();
    b.request_close("main");
    b.run_until_idle();
    ASSERT_NE(app.get_window("main"), nullptr) << "main must survive a close request";
    EXPECT_FALSE(app.get_window("main")->is_visible());
    b.reopen();
    b.run_until_idle();
    EXPECT_TRUE(app.get_window("main")->is_visible());
    EXPECT_EQ(ops_of(b, "main"), (std::vector<std::string>{"hide", "show", "set_focus"}));
  });
}

// A full-screen window is not hidden by the close request itself: it is focused, minimised and
// taken out of full screen, and the hide follows from a later resize that finds it no longer full
// screen.
TEST(CloseRule, FullScreenWindowIsHiddenAtEveryResizeOutOfFullScreen) {
  HeadlessRun run(tovik_test::make_temp_dir("fullscreen"));
  run.run([](fw::App& app, fw::HeadlessBackend& b) {
    // Built at start-up.
    ASSERT_NE(app.get_window("shortcut_window"), nullptr);
    b.set_fullscreen_state("shortcut_window", true);
    b.clear_records();
    b.request_close("shortcut_window");
    b.run_until_idle();
    ASSERT_NE(app.get_window("shortcut_window"), nullptr);
    EXPECT_EQ(ops_of(b, "shortcut_window"),
              (std::vector<std::string>{"set_focus", "minimize", "set_fullscreen"}));

    // Still full screen: a resize leaves it alone.
    b.set_fullscreen_state("shortcut_window", true);
    b.clear_records();
    b.resize("shortcut_window", 500, 300);
    b.run_until_idle();
    EXPECT_TRUE(ops_of(b, "shortcut_window").empty());

    b.set_fullscreen_state("shortcut_window", false);
    // Two rounds show that the hide is not used up by the first resize.
    for (int i = 0; i < 2; ++i) {
      b.clear_records();
      // Shown again each round, so the closing "hide" has a visible window to act on and must come
      // after this "show".
      app.get_window("shortcut_window")->show();
      // The width changes from 420 to 421, so the second resize is a real change of size.
      b.resize("shortcut_window", 420 + i, 220);
      b.run_until_idle();
      auto ops = ops_of(b, "shortcut_window");
      ASSERT_FALSE(ops.empty());
      EXPECT_EQ(ops.back(), "hide") << "resize " << i;
    }
  });
}

// This window is created by the test and is really destroyed by the close request, so looking it
// up afterwards gives null.
TEST(CloseRule, OtherWindowsClose) {
  HeadlessRun run(tovik_test::make_temp_dir("other"));
  run.run([](fw::App& app, fw::HeadlessBackend& b) {
    fw::WindowDesc d;
    d.label = "choose_wrap_window";
    d.url = "/chooseWrap";
    ASSERT_TRUE(app.create_window(d));
    b.request_close("choose_wrap_window");
    b.run_until_idle();
    EXPECT_EQ(app.get_window("choose_wrap_window"), nullptr);
  });
}

// The two answers are independent: main and about_window both hide on a close request, but only
// about_window is rebuilt when something destroys it.
TEST(CloseRule, SaysWhatACloseRequestDoesToEachKindOfWindow) {
  using vr_screenshot_lib::CloseEffect;
  struct Case {
    const char* label;
    CloseEffect effect;
    bool rebuilt;
  } cases[] = {
      {"main", CloseEffect::Hide, false},
      {"about_window", CloseEffect::Hide, true},
      {"preview_panel_7", CloseEffect::Hide, true},
      {"screenshot_panel_7", CloseEffect::EndCapture, true},
      {"screen_recording_panel_7", CloseEffect::EndRecordingChoice, true},
      {"dialog_panel_7", CloseEffect::HidePanel, true},
      {"toast_panel", CloseEffect::HidePanel, true},
      {"recorder_bar_panel", CloseEffect::HidePanel, true},
      {"mobile_wrap_window", CloseEffect::HidePanel, true},
      {"choose_wrap_window", CloseEffect::Close, false},
      {"scroll_screenshot_panel_7", CloseEffect::Close, false},
      {"somewhere_else", CloseEffect::Close, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vr_screenshot_lib::close_effect(c.label), c.effect) << c.label;
    EXPECT_EQ(vr_screenshot_lib::rebuilt_when_destroyed(c.label), c.rebuilt) << c.label;
  }
}

// Monitor 1 is the primary one and covers x from 0 to 1919; monitor 11 stands to its right,
// starting at x 1920. The ids become the suffixes of the per-monitor panel labels.
std::vector<fw::Monitor> two_monitors() {
  return {tovik_test::monitor(1, 0, 0, 1920, 1080, true), tovik_test::monitor(11, 1920, 0, 1440, 900, false)};
}

TEST(CloseRule, NoWindowBuiltAtStartUpIsDestroyedByACloseRequest) {
  HeadlessRun run(tovik_test::make_temp_dir("close-all"));
  ASSERT_TRUE(run.app);
  run.backend->set_monitors(two_monitors());
  run.run([](fw::App& app, fw::HeadlessBackend& b) {
    // A copy of the list that shares ownership, so the loop stays valid whatever the requests do
    // to the app's own windows.
    std::vector<std::shared_ptr<fw::Window>> built = app.windows();
    // Guards against the loop passing because there was little or nothing to close.
    ASSERT_GE(built.size(), 15u);
    for (const auto& w : built) {
      // Shown first; a window hidden since start-up would pass the visibility check below without
      // the close request doing anything.
      w->show();
      b.run_until_idle();
      b.request_close(w->label());
      b.run_until_idle();
      // Compares the object and not just the label, so a window that was destroyed and built again
      // under the same label fails too.
      EXPECT_EQ(app.get_window(w->label()), w) << w->label() << " was destroyed";
      EXPECT_FALSE(w->is_visible()) << w->label() << " is still shown";
    }
  });
}

TEST(CloseRule, ClosingOneCapturePanelEndsTheCaptureOnEveryMonitor) {
  HeadlessRun run(tovik_test::make_temp_dir("close-capture"));
  ASSERT_TRUE(run.app);
  run.backend->set_monitors(two_monitors());
  run.run([](fw::App& app, fw::HeadlessBackend& b) {
    for (const char* label : {"screenshot_panel_1", "screenshot_panel_11"}) app.get_window(label)->show();
    b.run_until_idle();
    b.clear_records();
    // The request goes to the second monitor's panel, yet both panels must receive the clear event
    // and be hidden.
    b.request_close("screenshot_panel_11");
    b.run_until_idle();
    std::vector<std::string> cleared;
    for (const auto& e : b.events())
      if (e.event == "screenshot_clear") cleared.push_back(e.label);
    EXPECT_EQ(cleared, (std::vector<std::string>{"screenshot_panel_1", "screenshot_panel_11"}));
    for (const char* label : {"screenshot_panel_1", "screenshot_panel_11"})
      EXPECT_FALSE(app.get_window(label)->is_visible()) << label;
  });
}

// Destroyed by another client: built again under its label, as at start-up,
// and the panel registry hands out the new window, not the dead one.
TEST(CloseRule, AStartUpWindowDestroyedAnywayIsBuiltAgain) {
  HeadlessRun run(tovik_test::make_temp_dir("rebuild"));
  ASSERT_TRUE(run.app);
  run.backend->set_monitors(two_monitors());
  run.run([](fw::App& app, fw::HeadlessBackend& b) {
    auto shared = app.state<vr_screenshot_lib::SharedAppState>();
    // Every capture page reports itself loaded before anything is destroyed. Without this the last
    // check would hold from the start and prove nothing about the rebuild.
    for (const auto& w : app.windows())
      if (w->label().rfind("screenshot_panel_", 0) == 0)
        ASSERT_TRUE(vr_screenshot_lib::commands::screenshot::screenshot_panel_loaded_event(app, w->label()));
    struct Case {
      const char* label;
      bool is_panel;
      // Expected geometry after the rebuild. The capture panel starts one pixel above its 1440 x
      // 900 monitor and is one pixel taller, hence y -1 and height 901. The 420 x 240 dialog on
      // the 1920 x 1080 monitor has x = (1920 - 420) / 2 = 750, while its y of 340 is 80 above the
      // centred 420.
      double x, y, width, height;
    } cases[] = {
        {"screenshot_panel_11", true, 1920, -1, 1440, 901},
        {"dialog_panel_1", true, 750, 340, 420, 240},
        {"toast_panel", true, 0, 0, 300, 60},
        {"about_window", false, 0, 0, 420, 260},
    };
    for (const auto& c : cases) {
      // Holding the old window keeps its address from being reused, so the comparison with the new
      // one is meaningful.
      auto old = app.get_window(c.label);
      ASSERT_NE(old, nullptr) << c.label;
      old->destroy();
      b.run_until_idle();
      auto now = app.get_window(c.label);
      ASSERT_NE(now, nullptr) << c.label << " was not built again";
      EXPECT_NE(now, old) << c.label;
      EXPECT_FALSE(now->is_visible()) << c.label;
      EXPECT_EQ(now->inner_size().width, c.width) << c.label;
      EXPECT_EQ(now->inner_size().height, c.height) << c.label;
      // A row with both coordinates at 0 leaves the position unchecked; the toast and the about
      // window use this.
      if (c.x || c.y) {
        EXPECT_EQ(now->outer_position().x, c.x) << c.label;
        EXPECT_EQ(now->outer_position().y, c.y) << c.label;
      }
      auto panel = ostrel_nspanel::get_webview_panel(app, c.label);
      EXPECT_EQ(bool(panel), c.is_panel) << c.label;
      if (panel) EXPECT_EQ(panel->window(), now) << c.label;
      // And again: the new one is watched like the first.
      now->destroy();
      b.run_until_idle();
      EXPECT_NE(app.get_window(c.label), nullptr) << c.label << " was not built a second time";
    }
    // The shared state is read under its mutex, taken only once the queue has been drained.
    std::lock_guard<std::mutex> lock(shared->mutex);
    EXPECT_FALSE(vr_screenshot_lib::commands::screenshot::every_screenshot_panel_loaded(app, shared->state))
        << "a new capture page must say it has loaded";
  });
}

// Leaves a recorder running in the shared state when the run ends. The inner scope destroys the
// run first, and only then are the process, the segment folder and the log examined.
TEST(ExitRequest, CancelsARunningRecordingAndLogsOnce) {
  namespace fixture = tovik_test::recording;
  auto root = tovik_test::make_temp_dir("exit");
  fixture::install_fake_ffmpeg(root);
  const auto work = root / "data" / "ScreenRecordings" / "1700000000000";
  std::filesystem::create_directories(work);
  int pid = 0;
  {
    HeadlessRun run(root);
    run.run([&](fw::App& app, fw::HeadlessBackend&) {
      fixture::ffmpeg::set_capture_profile(app, fixture::fake_profile());
      auto started = vr_screenshot_lib::utils::recording::ScreenRecorder::start(app, 0, {0, 0, 10, 10}, work.string(),
                                                                                "1080P", "MP4");
      ASSERT_TRUE(started) << started.error();
      // Read before the recorder is moved into the shared state, and kept outside the scope so the
      // process can still be checked after the app is gone.
      pid = started->process_id();
      auto shared = app.state<vr_screenshot_lib::SharedAppState>();
      ASSERT_NE(shared, nullptr);
      std::lock_guard<std::mutex> g(shared->mutex);
      // The exit handling finds the recorder through this shared state; a local one would be
      // cleaned up by its own destructor instead.
      shared->state.screen_recorder =
          std::make_unique<vr_screenshot_lib::utils::recording::ScreenRecorder>(std::move(*started));
    });
  }
  EXPECT_FALSE(fixture::alive(pid));
  EXPECT_TRUE(fixture::names_in(work).empty());  // its segment deleted
  auto log = tovik_test::read_file(root / "data" / "logs" / "TovikAI截图.log");
  std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[vr_screenshot_lib\]\[INFO\] Successfully stopped recording on exit)");
  EXPECT_TRUE(std::regex_search(log, line)) << log;
  EXPECT_NE(log.find("FFmpeg process ended for the cancel with status: "), std::string::npos);
  EXPECT_EQ(log.find("[DEBUG]"), std::string::npos);
}

// Runs the program once in `root` and checks its tray. The tray is built
// after the shortcuts and launch at login: it shows what they set up (the
// headless system starts with launch at login off).
void run_and_check_tray(const std::filesystem::path& root) {
  std::string screenshot_item, auto_start_item;
  bool app_menu = false;
  // The run is a temporary that ends with this statement, so the item texts are copied out and
  // compared afterwards.
  HeadlessRun(root).run([&](fw::App&, fw::HeadlessBackend& b) {
    auto tray = b.tray();
    ASSERT_TRUE(tray);
    for (const auto& item : tray->menu) {
      if (item->id() == "screenshot" && item->accelerator()) screenshot_item = item->accelerator()->text();
      if (item->id() == "auto_start") auto_start_item = item->text();
    }
    app_menu = b.app_menu().has_value();
  });
  EXPECT_EQ(screenshot_item, "Shift+Cmd+Z");
  // The text says that launch at login is on. As the headless system starts with it off, a menu
  // built before that step would show the other state.
  EXPECT_EQ(auto_start_item, "开机自启动（已开启）");
  EXPECT_TRUE(app_menu);
}

// The counterpart of the test above: the same exit without a recorder must not claim to have
// stopped one.
TEST(ExitRequest, WithoutARecordingLogsNothingOfItsOwn) {
  auto root = tovik_test::make_temp_dir("exit2");
  run_and_check_tray(root);
  auto log = tovik_test::read_file(root / "data" / "logs" / "TovikAI截图.log");
  EXPECT_EQ(log.find("Successfully stopped recording"), std::string::npos);
}

TEST(Startup, CreatesTheDataFoldersAndRunsTheStepsInOrder) {
  auto root = tovik_test::make_temp_dir("steps");
  run_and_check_tray(root);
  for (const char* f : {"Screenshots", "Thumbnails", "Previews", "ScreenRecordings", "Wrappers", "Sidecars"})
    EXPECT_TRUE(std::filesystem::is_directory(root / "data" / f)) << f;
  auto st = std::filesystem::status(root / "tmp");
  // Masked to the permission bits, this is 0700: full access for the owner and none for group or
  // others.
  EXPECT_EQ(st.permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  auto log = tovik_test::read_file(root / "data" / "logs" / "TovikAI截图.log");
  // Each step has to be found further into the log than the one before. The first is compared with
  // 0, which holds because its text sits behind the line's prefix.
  size_t last = 0;
  for (const char* step : {"] conflicts: [", "[录屏] 初始化录屏功能"}) {
    auto at = log.find(step);
    ASSERT_NE(at, std::string::npos) << step;
    EXPECT_GT(at, last) << step;
    last = at;
  }
}

}  // namespace
