#include <gtest/gtest.h>

#include <regex>

#include "lib/lib.h"
#include "lib/state.h"
#include "recording_fixture.h"
#include "test_app.h"
#include "utils/recording/recording.h"

namespace {
using tovik_test::HeadlessRun;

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

std::vector<std::string> ops_of(const fw::HeadlessBackend& b, const std::string& label) {
  std::vector<std::string> out;
  for (const auto& op : b.ops())
    if (op.label == label) out.push_back(op.op);
  return out;
}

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
    for (int i = 0; i < 2; ++i) {
      b.clear_records();
      app.get_window("shortcut_window")->show();
      b.resize("shortcut_window", 420 + i, 220);
      b.run_until_idle();
      auto ops = ops_of(b, "shortcut_window");
      ASSERT_FALSE(ops.empty());
      EXPECT_EQ(ops.back(), "hide") << "resize " << i;
    }
  });
}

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
      pid = started->process_id();
      auto shared = app.state<vr_screenshot_lib::SharedAppState>();
      ASSERT_NE(shared, nullptr);
      std::lock_guard<std::mutex> g(shared->mutex);
      shared->state.screen_recorder =
          std::make_unique<vr_screenshot_lib::utils::recording::ScreenRecorder>(std::move(*started));
    });
  }
  EXPECT_FALSE(fixture::alive(pid));
  EXPECT_TRUE(fixture::names_in(work).empty());  // its segment deleted
  auto log = tovik_test::read_file(root / "data" / "logs" / "TovikAI截图.log");
  std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[vr_screenshot_lib\]\[INFO\] Successfully stopped recording on exit)");
  EXPECT_TRUE(std::regex_search(log, line)) << log;
  EXPECT_NE(log.find("FFmpeg process exited successfully"), std::string::npos);
  EXPECT_EQ(log.find("[DEBUG]"), std::string::npos);
}

TEST(ExitRequest, WithoutARecordingLogsNothingOfItsOwn) {
  auto root = tovik_test::make_temp_dir("exit2");
  // The tray is built after the shortcuts and launch at login: it shows what
  // they set up (the headless system starts with launch at login off).
  std::string screenshot_item, auto_start_item;
  bool app_menu = false;
  {
    HeadlessRun(root).run([&](fw::App&, fw::HeadlessBackend& b) {
      auto tray = b.tray();
      ASSERT_TRUE(tray);
      for (const auto& item : tray->menu) {
        if (item->id() == "screenshot" && item->accelerator()) screenshot_item = item->accelerator()->text();
        if (item->id() == "auto_start") auto_start_item = item->text();
      }
      app_menu = b.app_menu().has_value();
    });
  }
  EXPECT_EQ(screenshot_item, "Shift+Cmd+Z");
  EXPECT_EQ(auto_start_item, "开机自启动（已开启）");
  EXPECT_TRUE(app_menu);
  auto log = tovik_test::read_file(root / "data" / "logs" / "TovikAI截图.log");
  EXPECT_EQ(log.find("Successfully stopped recording"), std::string::npos);
}

TEST(Startup, CreatesTheDataFoldersAndRunsTheStepsInOrder) {
  auto root = tovik_test::make_temp_dir("steps");
  // The tray is built after the shortcuts and launch at login: it shows what
  // they set up (the headless system starts with launch at login off).
  std::string screenshot_item, auto_start_item;
  bool app_menu = false;
  {
    HeadlessRun(root).run([&](fw::App&, fw::HeadlessBackend& b) {
      auto tray = b.tray();
      ASSERT_TRUE(tray);
      for (const auto& item : tray->menu) {
        if (item->id() == "screenshot" && item->accelerator()) screenshot_item = item->accelerator()->text();
        if (item->id() == "auto_start") auto_start_item = item->text();
      }
      app_menu = b.app_menu().has_value();
    });
  }
  EXPECT_EQ(screenshot_item, "Shift+Cmd+Z");
  EXPECT_EQ(auto_start_item, "开机自启动（已开启）");
  EXPECT_TRUE(app_menu);
  for (const char* f : {"Screenshots", "Thumbnails", "Previews", "ScreenRecordings", "Wrappers", "Sidecars"})
    EXPECT_TRUE(std::filesystem::is_directory(root / "data" / f)) << f;
  auto st = std::filesystem::status(root / "tmp");
  EXPECT_EQ(st.permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  auto log = tovik_test::read_file(root / "data" / "logs" / "TovikAI截图.log");
  size_t last = 0;
  for (const char* step : {"] conflicts: [", "[录屏] 初始化录屏功能"}) {
    auto at = log.find(step);
    ASSERT_NE(at, std::string::npos) << step;
    EXPECT_GT(at, last) << step;
    last = at;
  }
}

}  // namespace
