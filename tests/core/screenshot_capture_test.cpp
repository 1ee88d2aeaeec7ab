// Freezing the monitors into capture files and showing their capture panels.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/screenshot.h"
#include "commands/win.h"
#include "framework/log.h"
#include "framework/memory.h"
#include "framework/store.h"
#include "lib/state.h"
#include "ostrel_nspanel/lib.h"
#include "test_app.h"
#include "utils/image/codec.h"
#include "utils/screenshot.h"
#include "utils/store.h"

namespace {
namespace shot = vr_screenshot_lib::commands::screenshot;
namespace store = vr_screenshot_lib::utils::store;
namespace ushot = vr_screenshot_lib::utils::screenshot;
namespace fs = std::filesystem;
using Body = std::function<void(fw::App&, fw::HeadlessBackend&)>;

constexpr const char* kTag = "[vr_screenshot_lib::commands::screenshot]";

using tovik_test::monitor;

// Small monitors keep the PNG work short: 7 at the origin, 42 to its right.
std::vector<fw::Monitor> two_monitors() { return {monitor(7, 0, 0, 64, 40, true), monitor(42, 64, 0, 48, 30, false)}; }

// One run of the real start-up with these monitors; answers the log of the run.
struct CaptureRun {
  fs::path root = tovik_test::make_temp_dir("shot");
  std::string log;

  void operator()(std::vector<fw::Monitor> monitors, const Body& body) {
    fw::log::reset_for_tests();  // this run's log file, not an earlier run's
    {
      tovik_test::HeadlessRun run(root);
      ASSERT_TRUE(run.app);
      run.backend->set_monitors(std::move(monitors));
      run.run(body);
    }
    fw::Store::close_all_for_tests();
    log = tovik_test::read_file(root / "data" / "logs" / "TovikAI截图.log");
  }
  fs::path capture(std::uint32_t id) const { return root / "tmp" / ("screenshot_bg_" + std::to_string(id) + ".png"); }
  bool logged(const std::string& level, const std::string& text) const {
    return log.find(std::string(kTag) + "[" + level + "] " + text) != std::string::npos;
  }
};

// Every capture panel's page says it has loaded.
void loaded(fw::App& app) {
  for (const auto& w : app.windows())
    if (w->label().rfind("screenshot_panel_", 0) == 0) ASSERT_TRUE(shot::screenshot_panel_loaded_event(app, w->label()));
}

// The capture files are written on the task pool and the pages told after, on
// the main thread: serves it until no capture is on its way any more.
void until_written(fw::App& app, fw::HeadlessBackend& b) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (shot::captures_in_progress(app) > 0 && std::chrono::steady_clock::now() < give_up) {
    b.run_until_idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  b.run_until_idle();
  ASSERT_EQ(shot::captures_in_progress(app), 0u) << "the capture files were never written";
}

// Nothing can take the place of this capture file: a folder that is not empty.
void unwritable(const fs::path& capture) {
  fs::create_directories(capture / "in the way");
}

// A capture request as the shortcut makes it, through to its pages told.
fw::Result<void> capture_all(fw::App& app, fw::HeadlessBackend& b) {
  auto r = shot::open_screenshot_event(app);
  until_written(app, b);
  return r;
}

bool visible(fw::App& app, const std::string& label) {
  auto w = app.get_window(label);
  return w && w->is_visible();
}

void show(fw::App& app, const std::string& label) {
  auto p = ostrel_nspanel::get_webview_panel(app, label);
  ASSERT_TRUE(p) << label;
  p->show();
}

std::vector<fw::HeadlessEvent> events_named(const fw::HeadlessBackend& b, const std::string& event) {
  std::vector<fw::HeadlessEvent> out;
  for (const auto& e : b.events())
    if (e.event == event) out.push_back(e);
  return out;
}

// The file holds exactly what the monitor showed, at `w` × `h` pixels.
void expect_capture_of(const fs::path& file, std::uint32_t id, std::uint32_t w, std::uint32_t h) {
  auto img = vr_screenshot_lib::utils::image::decode_file(file.string());
  ASSERT_TRUE(img) << file << ": " << img.error();
  ASSERT_EQ(img->width, w);
  ASSERT_EQ(img->height, h);
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto want = fw::HeadlessBackend::capture_pixel(id, x, y);
      const std::uint8_t* got = &img->rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2] || got[3] != want[3]) ++wrong;
    }
  EXPECT_EQ(wrong, 0u) << file;
}

TEST(ScreenshotOpen, CapturesEveryListedMonitorShowsItsPanelAndTellsItsPage) {
  CaptureRun run;
  run(two_monitors(), [&](fw::App& app, fw::HeadlessBackend& b) {
    loaded(app);
    b.clear_records();
    ASSERT_TRUE(shot::open_screenshot_event(app));
    // Back at once: both panels up over their frozen pictures, the pages told
    // only once the files are there.
    EXPECT_TRUE(events_named(b, "screenshot_data").empty());
    for (const char* label : {"screenshot_panel_7", "screenshot_panel_42"}) {
      EXPECT_TRUE(visible(app, label)) << label;
      EXPECT_TRUE(app.get_window(label)->has_backdrop()) << label;
    }
    until_written(app, b);

    EXPECT_EQ(b.captures(), (std::vector<std::uint32_t>{7, 42}));
    auto data = events_named(b, "screenshot_data");
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].label, "screenshot_panel_7");
    EXPECT_EQ(data[0].payload.dump(),
              R"({"fileName":"screenshot_bg_7.png","label":"screenshot_panel_7","width":64.0,"height":40.0})");
    EXPECT_EQ(data[1].label, "screenshot_panel_42");
    EXPECT_EQ(data[1].payload["fileName"], "screenshot_bg_42.png");

    // Full screen at its own monitor: the origin, one point higher.
    for (auto [label, x] : {std::pair{"screenshot_panel_7", 0.0}, std::pair{"screenshot_panel_42", 64.0}}) {
      EXPECT_TRUE(visible(app, label)) << label;
      std::optional<fw::HeadlessOp> placed;
      for (const auto& o : b.ops())
        if (o.label == label && o.op == "set_position") placed = o;
      ASSERT_TRUE(placed) << label;
      EXPECT_EQ(placed->detail["x"].get<double>(), x);
      EXPECT_EQ(placed->detail["y"].get<double>(), -1.0);
    }
    // Each monitor's pixels stay in memory beside its file, for the crops.
    for (std::uint32_t id : {7u, 42u}) {
      auto identity = ushot::file_identity(run.capture(id));
      ASSERT_TRUE(identity) << id;
      auto kept = ushot::kept_capture_pixels(app, std::to_string(id), *identity);
      ASSERT_TRUE(kept) << id;
      auto decoded = vr_screenshot_lib::utils::image::decode_file(run.capture(id).string());
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(kept->rgba, decoded->rgba) << id;
    }
  });
  expect_capture_of(run.capture(7), 7, 64, 40);
  expect_capture_of(run.capture(42), 42, 48, 30);
  EXPECT_TRUE(run.logged("INFO", "[open_screenshot_event] 开始执行截图操作"));
  EXPECT_TRUE(run.logged("INFO", "[open_screenshot_event] 屏幕 7 的截图已保存到临时文件: " + run.capture(7).string()));
  EXPECT_TRUE(run.logged("INFO", "[open_screenshot_event] 正在打开屏幕 42 的截图窗口"));
}

TEST(ScreenshotOpen, RetinaMonitorGivesAFullResolutionFileAndPointsInThePayload) {
  CaptureRun run;
  run({monitor(3, 0, 0, 1512, 982, true, 2)}, [&](fw::App& app, fw::HeadlessBackend& b) {
    loaded(app);
    ASSERT_TRUE(capture_all(app, b));
    auto data = events_named(b, "screenshot_data");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].payload.dump(),
              R"({"fileName":"screenshot_bg_3.png","label":"screenshot_panel_3","width":1512.0,"height":982.0})");
  });
  expect_capture_of(run.capture(3), 3, 3024, 1964);
}

TEST(ScreenshotOpen, StopsWithAWarningWhenThereIsNothingToCapture) {
  struct Case {
    const char* name;
    bool page_loaded;
    std::optional<fw::Json> screen_ids;  // nullopt: the key is removed
    bool no_monitors;
    const char* warning;
  } cases[] = {
      {"before any page loaded", false, fw::Json::array({7, 42}), false, "[open_screenshot_event] 截图窗口未创建，无法继续操作"},
      {"screen_ids absent", true, std::nullopt, false, "[open_screenshot_event] 未检测到可用显示器或屏幕ID列表为空"},
      {"screen_ids empty", true, fw::Json::array(), false, "[open_screenshot_event] 未检测到可用显示器或屏幕ID列表为空"},
      {"no monitor left", true, fw::Json::array({7, 42}), true, "[open_screenshot_event] 未检测到可用显示器或屏幕ID列表为空"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRun run;
    run(two_monitors(), [&](fw::App& app, fw::HeadlessBackend& b) {
      if (c.page_loaded) loaded(app);
      auto s = app.store();
      ASSERT_TRUE(s);
      if (c.screen_ids) (*s)->set("screen_ids", *c.screen_ids);
      else (*s)->remove("screen_ids");
      if (c.no_monitors) b.set_monitors({});
      b.clear_records();
      EXPECT_TRUE(capture_all(app, b));
      EXPECT_TRUE(b.captures().empty());
      EXPECT_TRUE(events_named(b, "screenshot_data").empty());
      EXPECT_FALSE(visible(app, "screenshot_panel_7"));
    });
    EXPECT_TRUE(run.logged("INFO", "[open_screenshot_event] 开始执行截图操作"));
    EXPECT_TRUE(run.logged("WARN", c.warning)) << run.log;
    EXPECT_FALSE(fs::exists(run.capture(7)));
  }
}

TEST(ScreenshotOpen, SkipsMonitorsWhosePanelsShowAndMonitorsThatAreGone) {
  struct Case {
    const char* name;
    std::vector<std::string> showing;  // panels visible before the capture
    bool unplug_42;
    std::vector<std::uint32_t> captured;
    bool skip_logged_for_7;
  } cases[] = {
      {"capture panel of 7 showing", {"screenshot_panel_7"}, false, {42}, true},
      {"recording overlay of 7 showing", {"screen_recording_panel_7"}, false, {42}, true},
      {"42 unplugged since start-up", {}, true, {7}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRun run;
    run(two_monitors(), [&](fw::App& app, fw::HeadlessBackend& b) {
      loaded(app);
      for (const auto& label : c.showing) show(app, label);
      if (c.unplug_42) b.set_monitors({two_monitors()[0]});
      b.clear_records();
      ASSERT_TRUE(capture_all(app, b));
      EXPECT_EQ(b.captures(), c.captured);
      auto data = events_named(b, "screenshot_data");
      ASSERT_EQ(data.size(), c.captured.size());
      for (std::size_t i = 0; i < data.size(); ++i)
        EXPECT_EQ(data[i].label, "screenshot_panel_" + std::to_string(c.captured[i]));
      for (auto id : c.captured) EXPECT_TRUE(visible(app, "screenshot_panel_" + std::to_string(id))) << id;
      if (c.unplug_42) EXPECT_FALSE(visible(app, "screenshot_panel_42"));
    });
    EXPECT_EQ(run.logged("INFO", "[open_screenshot_event] 屏幕 7 的截图窗口已经显示，跳过"), c.skip_logged_for_7);
    // Nothing at all names a monitor that is gone.
    if (c.unplug_42) EXPECT_EQ(run.log.find("屏幕 42"), std::string::npos) << run.log;
    // A skipped monitor keeps whatever file it had (here: none).
    if (c.skip_logged_for_7) EXPECT_FALSE(fs::exists(run.capture(7)));
  }
}

TEST(ScreenshotOpen, ReplacesAStaleCaptureFile) {
  CaptureRun run;
  run(two_monitors(), [&](fw::App& app, fw::HeadlessBackend& b) {
    loaded(app);
    std::ofstream(run.capture(7), std::ios::binary) << "an old capture that is no PNG";
    ASSERT_TRUE(capture_all(app, b));
    EXPECT_EQ(events_named(b, "screenshot_data").at(0).payload["fileName"], "screenshot_bg_7.png");
  });
  expect_capture_of(run.capture(7), 7, 64, 40);
  // Nothing is left beside the captures (no temporary files of the writes).
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(run.root / "tmp")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"screenshot_bg_42.png", "screenshot_bg_7.png"}));
}

TEST(ScreenshotOpen, AFailedCaptureIsLoggedStopsTheRestAndReleasesTheLock) {
  CaptureRun run;
  run({monitor(7, 0, 0, 64, 40, true), monitor(42, 64, 0, 48, 30, false), monitor(50, 112, 0, 32, 20, false)},
      [&](fw::App& app, fw::HeadlessBackend& b) {
        loaded(app);
        store::set_store_value(app, "screen_ids", fw::Json::array({7, 42, 50}));
        b.script_capture_failure(42, "the display went away");
        b.clear_records();
        auto r = capture_all(app, b);
        EXPECT_FALSE(r);
        EXPECT_EQ(b.captures(), (std::vector<std::uint32_t>{7, 42}));
        EXPECT_TRUE(visible(app, "screenshot_panel_7"));
        EXPECT_FALSE(visible(app, "screenshot_panel_42"));
        EXPECT_FALSE(visible(app, "screenshot_panel_50"));
        EXPECT_EQ(events_named(b, "screenshot_data").size(), 1u);

        // The lock is free again, and the page's command answers null all the same.
        auto shared = app.state<vr_screenshot_lib::SharedAppState>();
        ASSERT_TRUE(shared);
        EXPECT_TRUE(std::unique_lock<std::mutex>(shared->mutex, std::try_to_lock).owns_lock());
        auto answer = b.invoke("main", R"({"cmd":"open_screenshot_event","args":{}})");
        b.run_until_idle();
        auto a = answer.get();
        EXPECT_TRUE(a.ok);
        EXPECT_TRUE(a.value.is_null());
      });
  auto error = run.log.find(std::string(kTag) + "[ERROR] [open_screenshot_event]");
  ASSERT_NE(error, std::string::npos) << run.log;
  EXPECT_NE(run.log.find("the display went away", error), std::string::npos);
  EXPECT_FALSE(fs::exists(run.capture(42)));
  EXPECT_FALSE(fs::exists(run.capture(50)));
}

// The names in the temporary folder, sorted.
std::vector<std::string> temp_files(const CaptureRun& run) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(run.root / "tmp")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ScreenshotOpen, AFileThatCannotBeWrittenHidesItsPanelAndTheOthersGoOn) {
  CaptureRun run;
  run(two_monitors(), [&](fw::App& app, fw::HeadlessBackend& b) {
    loaded(app);
    unwritable(run.capture(42));
    b.clear_records();
    ASSERT_TRUE(shot::open_screenshot_event(app));
    EXPECT_TRUE(visible(app, "screenshot_panel_42")) << "shown over its picture before the file is tried";
    until_written(app, b);
    EXPECT_TRUE(visible(app, "screenshot_panel_7"));
    EXPECT_FALSE(visible(app, "screenshot_panel_42"));
    EXPECT_FALSE(app.get_window("screenshot_panel_42")->has_backdrop());
    auto data = events_named(b, "screenshot_data");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].label, "screenshot_panel_7");
  });
  expect_capture_of(run.capture(7), 7, 64, 40);
  EXPECT_TRUE(fs::is_directory(run.capture(42)));
  // The written picture that could not take its place is not left behind.
  EXPECT_EQ(temp_files(run), (std::vector<std::string>{"screenshot_bg_42.png", "screenshot_bg_7.png"}));
  EXPECT_TRUE(run.logged("ERROR", "[open_screenshot_event] 屏幕 42: cannot replace the capture " +
                                      run.capture(42).string()))
      << run.log;
  EXPECT_TRUE(run.logged("ERROR", "[open_screenshot_event] 截图失败: cannot replace the capture")) << run.log;
}

// Escape and the shortcut again before the first capture's files are written:
// the first capture's completion, whenever it comes, must neither replace the
// second one's file nor keep its pixels nor tell the pages. The first grab is
// large (its write is the slower) and the monitor changes size in between, so
// the two are told apart.
TEST(ScreenshotOpen, AnEarlierCaptureStillOnItsWayNeverTakesTheNewOnesPlace) {
  CaptureRun run;
  run({monitor(7, 0, 0, 2400, 1600, true), monitor(42, 2400, 0, 48, 30, false)},
      [&](fw::App& app, fw::HeadlessBackend& b) {
        loaded(app);
        b.clear_records();
        ASSERT_TRUE(shot::open_screenshot_event(app));
        ASSERT_TRUE(vr_screenshot_lib::commands::win::hide_fullscreen_panel(app, "screenshot", ""));
        b.set_monitors({monitor(7, 0, 0, 64, 40, true), monitor(42, 64, 0, 48, 30, false)});
        ASSERT_TRUE(shot::open_screenshot_event(app));
        until_written(app, b);

        auto data = events_named(b, "screenshot_data");
        ASSERT_EQ(data.size(), 2u);
        EXPECT_EQ(data[0].payload.dump(),
                  R"({"fileName":"screenshot_bg_7.png","label":"screenshot_panel_7","width":64.0,"height":40.0})");
        EXPECT_EQ(data[1].label, "screenshot_panel_42");
        for (const char* label : {"screenshot_panel_7", "screenshot_panel_42"}) EXPECT_TRUE(visible(app, label));
        auto identity = ushot::file_identity(run.capture(7));
        ASSERT_TRUE(identity);
        auto kept = ushot::kept_capture_pixels(app, "7", *identity);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->width, 64u);
        EXPECT_EQ(kept->height, 40u);
      });
  expect_capture_of(run.capture(7), 7, 64, 40);
  expect_capture_of(run.capture(42), 42, 48, 30);
  EXPECT_EQ(temp_files(run), (std::vector<std::string>{"screenshot_bg_42.png", "screenshot_bg_7.png"}));
}

// The main window's page hides itself and sets the key before it asks for a
// capture; when the core declines, nothing will close to bring it back.
TEST(ScreenshotOpen, ADeclinedCaptureShowsTheMainWindowAgain) {
  struct Case {
    const char* name;
    const char* command;
    bool page_loaded;
    bool fail_capture;
    bool fail_file;
    bool panel_showing;
    bool main_back;
  } cases[] = {
      {"capture pages not loaded", "open_screenshot_event", false, false, false, false, true},
      {"the capture fails", "open_screenshot_event", true, true, false, false, true},
      {"its file cannot be written", "open_screenshot_event", true, false, true, false, true},
      {"a capture already shows", "open_screenshot_event", true, false, false, true, false},
      {"the capture is shown", "open_screenshot_event", true, false, false, false, false},
      // The overlays' pages load on first use: the opening waits for them.
      {"recording waits for its pages", "open_screen_recording_event", true, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRun run;
    run({monitor(7, 0, 0, 64, 40, true)}, [&](fw::App& app, fw::HeadlessBackend& b) {
      if (c.page_loaded) loaded(app);
      store::set_store_value(app, "screen_ids", fw::Json::array({7}));
      if (c.fail_capture) b.script_capture_failure(7, "the display went away");
      if (c.fail_file) unwritable(run.capture(7));
      if (c.panel_showing) show(app, "screen_recording_panel_7");
      auto main = app.get_window("main");
      ASSERT_TRUE(main);
      main->hide();
      store::set_store_value(app, "fullscreen_closed_show_main_window", true);
      auto answer = b.invoke("main", std::string(R"({"cmd":")") + c.command + R"(","args":{}})");
      b.run_until_idle();
      (void)answer.get();
      until_written(app, b);
      EXPECT_EQ(main->is_visible(), c.main_back);
      auto key = store::get_store_value(app, "fullscreen_closed_show_main_window", fw::Json());
      ASSERT_TRUE(key);
      EXPECT_EQ(*key, fw::Json(!c.main_back));
    });
  }
}

TEST(ScreenshotOpen, BadScreenIdsAreAFailureOfTheCommand) {
  for (const auto* stored : {R"("7")", R"([7, -1])", R"([7, 1.5])", R"([7, "42"])", R"([4294967296])"}) {
    SCOPED_TRACE(stored);
    CaptureRun run;
    run(two_monitors(), [&](fw::App& app, fw::HeadlessBackend& b) {
      loaded(app);
      store::set_store_value(app, "screen_ids", fw::Json::parse(stored));
      b.clear_records();
      EXPECT_FALSE(capture_all(app, b));
      EXPECT_FALSE(shot::drawn_screenshot_event(app));
      EXPECT_TRUE(b.captures().empty());
      EXPECT_TRUE(b.events().empty());
    });
    EXPECT_TRUE(run.logged("ERROR", "[open_screenshot_event]")) << run.log;
  }
}

// The ops of one window, by name, in order.
std::vector<std::string> ops_of(const fw::HeadlessBackend& b, const std::string& label) {
  std::vector<std::string> out;
  for (const auto& o : b.ops())
    if (o.label == label) out.push_back(o.op);
  return out;
}
std::ptrdiff_t index_of(const std::vector<std::string>& ops, const std::string& op) {
  auto it = std::find(ops.begin(), ops.end(), op);
  return it == ops.end() ? -1 : it - ops.begin();
}

// The panel shows the frozen picture, darkened, from its first frame: the
// backdrop is set before the panel maps, and goes once the page has painted
// its own picture or the panel hides. Each capture brings its own.
TEST(ScreenshotBackdrop, SetBeforeTheMapGoneWithThePagesReportOrTheHide) {
  struct Case {
    const char* name;
    std::function<void(fw::App&, fw::HeadlessBackend&)> end;
    std::vector<std::string> ops_after;  // panel 7's ops from the end on
    bool other_keeps;                    // panel 42 keeps its backdrop
  } cases[] = {
      {"the page reports its picture painted",
       [](fw::App&, fw::HeadlessBackend& b) {
         auto answer = b.invoke("screenshot_panel_7", R"({"cmd":"screenshot_painted_event","args":{}})");
         b.run_until_idle();
         auto a = answer.get();
         EXPECT_TRUE(a.ok) << a.value.dump();
       },
       {"clear_backdrop"}, true},
      {"the capture ends",
       [](fw::App& app, fw::HeadlessBackend& b) {
         ASSERT_TRUE(vr_screenshot_lib::commands::win::hide_fullscreen_panel(app, "screenshot", ""));
         b.run_until_idle();
       },
       {"hide", "clear_backdrop"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRun run;
    run(two_monitors(), [&](fw::App& app, fw::HeadlessBackend& b) {
      loaded(app);
      for (int capture = 1; capture <= 2; ++capture) {
        SCOPED_TRACE(capture);
        b.clear_records();
        ASSERT_TRUE(capture_all(app, b));
        for (std::uint32_t id : {7u, 42u}) {
          const std::string label = "screenshot_panel_" + std::to_string(id);
          auto ops = ops_of(b, label);
          auto set = index_of(ops, "set_backdrop"), shown = index_of(ops, "show");
          ASSERT_GE(set, 0) << label;
          EXPECT_LT(set, shown) << label;
          EXPECT_EQ(index_of(ops, "clear_backdrop"), -1) << label;
          auto w = app.get_window(label);
          ASSERT_TRUE(w);
          EXPECT_TRUE(w->has_backdrop());
          // This capture's pixels at full resolution, darkened by 30 % as the page darkens them.
          for (const auto& o : b.ops()) {
            if (o.label != label || o.op != "set_backdrop") continue;
            auto px = fw::HeadlessBackend::capture_pixel(id, 0, 0);
            auto dim = [](unsigned v) { return (v * 178 + 127) / 255; };
            EXPECT_EQ(o.detail["first_pixel"].get<std::uint32_t>(), dim(px[0]) << 16 | dim(px[1]) << 8 | dim(px[2]));
            EXPECT_EQ(o.detail["width"].get<std::uint32_t>(), id == 7 ? 64u : 48u);
          }
        }
        b.clear_records();
        c.end(app, b);
        auto ops = ops_of(b, "screenshot_panel_7");
        ASSERT_GE(ops.size(), c.ops_after.size());
        EXPECT_EQ(std::vector<std::string>(ops.end() - c.ops_after.size(), ops.end()), c.ops_after);
        EXPECT_FALSE(app.get_window("screenshot_panel_7")->has_backdrop());
        EXPECT_EQ(app.get_window("screenshot_panel_42")->has_backdrop(), c.other_keeps);
        // A report that comes again, or late, has nothing left to take.
        auto again = b.invoke("screenshot_panel_7", R"({"cmd":"screenshot_painted_event","args":{}})");
        b.run_until_idle();
        EXPECT_TRUE(again.get().ok);
        EXPECT_EQ(index_of(ops_of(b, "screenshot_panel_7"), "clear_backdrop"), index_of(ops, "clear_backdrop"));
        // Both panels hidden again for the next capture, which brings its own backdrops.
        ASSERT_TRUE(vr_screenshot_lib::commands::win::hide_fullscreen_panel(app, "screenshot", ""));
        b.run_until_idle();
        EXPECT_FALSE(app.get_window("screenshot_panel_42")->has_backdrop());
      }
      // Only a capture panel's page may report.
      auto stray = b.invoke("main", R"({"cmd":"screenshot_painted_event","args":{}})");
      b.run_until_idle();
      EXPECT_FALSE(stray.get().ok);
    });
  }
}

TEST(ScreenshotPageCalls, LoadedOnceEveryPanelHasSaidSoAndDrawnGoesToEveryCapturePanel) {
  CaptureRun run;
  run({monitor(1, 0, 0, 64, 40, true), monitor(2, 64, 0, 64, 40, false), monitor(3, 128, 0, 64, 40, false)},
      [&](fw::App& app, fw::HeadlessBackend& b) {
        auto call = [&](const std::string& label, const std::string& cmd) {
          auto answer = b.invoke(label, R"({"cmd":")" + cmd + R"(","args":{}})");
          b.run_until_idle();
          auto a = answer.get();
          EXPECT_TRUE(a.ok) << cmd << ": " << a.value.dump();
          EXPECT_TRUE(a.value.is_null()) << cmd;
        };
        auto shared = app.state<vr_screenshot_lib::SharedAppState>();
        ASSERT_TRUE(shared);
        auto all_loaded = [&] {
          std::lock_guard<std::mutex> lock(shared->mutex);
          return shot::every_screenshot_panel_loaded(app, shared->state);
        };
        EXPECT_FALSE(all_loaded());
        call("screenshot_panel_2", "screenshot_panel_loaded_event");
        EXPECT_FALSE(all_loaded()) << "one panel of three is not every panel";
        call("main", "screenshot_panel_loaded_event");
        call("screenshot_panel_1", "screenshot_panel_loaded_event");
        EXPECT_FALSE(all_loaded()) << "only a capture panel's own page counts";
        call("screenshot_panel_3", "screenshot_panel_loaded_event");
        EXPECT_TRUE(all_loaded());

        b.clear_records();
        call("screenshot_panel_2", "drawn_screenshot_event");
        std::vector<std::string> to;
        for (const auto& e : events_named(b, "screenshot_drawn")) {
          to.push_back(e.label);
          EXPECT_TRUE(e.payload.is_null());
        }
        EXPECT_EQ(to, (std::vector<std::string>{"screenshot_panel_1", "screenshot_panel_2", "screenshot_panel_3"}));
        EXPECT_TRUE(b.captures().empty());
      });
}

}  // namespace

// The shortcut is let in only once every capture panel there is has loaded
// its present page, never half a capture. Until the pages have all been in
// once (the start), a press is declined; after that, a press while a page
// loads again is grabbed and waits for the pages.
// A capture panel made after start-up, hidden.
void make_panel_99(fw::App& app) {
  fw::WindowDesc d;
  d.label = "screenshot_panel_99";
  d.visible = false;
  ASSERT_TRUE(app.create_window(d));
}

constexpr const char* kHeldLine = "[open_screenshot_event] 截图窗口页面加载中，已截取 2 个屏幕，加载完成后打开";

TEST(ScreenshotOpen, WaitsForEveryCapturePanelThereIsNow) {
  enum class Press { Captured, Declined, Held };
  struct Case {
    const char* name;
    std::function<void(fw::App&, fw::HeadlessBackend&)> before;
    Press press;
  } cases[] = {
      {"every panel said so", [](fw::App& app, fw::HeadlessBackend&) { loaded(app); }, Press::Captured},
      {"one panel of two said so",
       [](fw::App& app, fw::HeadlessBackend&) { ASSERT_TRUE(shot::screenshot_panel_loaded_event(app, "screenshot_panel_7")); },
       Press::Declined},
      {"one panel's page loads again",
       [](fw::App& app, fw::HeadlessBackend& b) {
         loaded(app);
         app.get_window("screenshot_panel_42")->reload();
         b.run_until_idle();
       },
       Press::Held},
      {"the reloaded page says so again",
       [](fw::App& app, fw::HeadlessBackend& b) {
         loaded(app);
         app.get_window("screenshot_panel_42")->reload();
         b.run_until_idle();
         ASSERT_TRUE(shot::screenshot_panel_loaded_event(app, "screenshot_panel_42"));
       },
       Press::Captured},
      {"a panel destroyed and built again",
       [](fw::App& app, fw::HeadlessBackend& b) {
         loaded(app);
         app.get_window("screenshot_panel_42")->destroy();
         b.run_until_idle();
         ASSERT_TRUE(app.get_window("screenshot_panel_42"));
       },
       Press::Held},
      {"a panel made since, not loaded yet",
       [](fw::App& app, fw::HeadlessBackend&) {
         loaded(app);
         make_panel_99(app);
       },
       Press::Held},
      {"a panel made since that has loaded",
       [](fw::App& app, fw::HeadlessBackend&) {
         make_panel_99(app);
         loaded(app);
       },
       Press::Captured},
      {"a panel gone since, the others loaded",
       [](fw::App& app, fw::HeadlessBackend&) {
         make_panel_99(app);
         loaded(app);
         app.get_window("screenshot_panel_99")->reload();
         app.get_window("screenshot_panel_99")->destroy();
       },
       Press::Captured},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRun run;
    run(two_monitors(), [&](fw::App& app, fw::HeadlessBackend& b) {
      c.before(app, b);
      b.clear_records();
      ASSERT_TRUE(capture_all(app, b));
      const bool shown = c.press == Press::Captured;
      // A held press has its pictures from the press.
      const std::vector<std::uint32_t> want =
          c.press == Press::Declined ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{7, 42};
      EXPECT_EQ(b.captures(), want);
      EXPECT_EQ(events_named(b, "screenshot_data").size(), shown ? 2u : 0u);
      EXPECT_EQ(visible(app, "screenshot_panel_7"), shown);
      EXPECT_EQ(visible(app, "screenshot_panel_42"), shown);
    });
    EXPECT_EQ(run.logged("WARN", "[open_screenshot_event] 截图窗口未创建，无法继续操作"), c.press == Press::Declined);
    EXPECT_EQ(run.logged("INFO", kHeldLine), c.press == Press::Held);
  }
}

// A press held while the capture pages load again is served once the last of
// them is back: the panels open over the pictures of the press (nothing is
// grabbed again), the pages are told, and the files hold those pictures. Of
// several presses only the latest counts; a monitor gone or taken by a
// recording meanwhile is skipped; a press at start-up is not held.
TEST(ScreenshotOpen, APressWhileThePagesLoadAgainIsServedOnceTheyAreBack) {
  struct Case {
    const char* name;
    bool start_up;   // the pages were never all in before the press
    int presses;
    std::function<void(fw::App&, fw::HeadlessBackend&)> meanwhile;
    std::vector<std::string> shown;
  } cases[] = {
      {"one press", false, 1, nullptr, {"screenshot_panel_7", "screenshot_panel_42"}},
      {"three presses: the latest is served", false, 3, nullptr, {"screenshot_panel_7", "screenshot_panel_42"}},
      {"a monitor unplugged meanwhile", false, 1,
       [](fw::App&, fw::HeadlessBackend& b) { b.set_monitors({monitor(7, 0, 0, 64, 40, true)}); },
       {"screenshot_panel_7"}},
      {"a recording overlay shown meanwhile", false, 1,
       [](fw::App& app, fw::HeadlessBackend&) { show(app, "screen_recording_panel_42"); }, {"screenshot_panel_7"}},
      {"at start-up", true, 1, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRun run;
    std::vector<fw::HeadlessEvent> data;
    run(two_monitors(), [&](fw::App& app, fw::HeadlessBackend& b) {
      if (!c.start_up) {
        loaded(app);
        // The web process started afresh: every page loads again.
        for (const auto& w : app.windows()) w->reload();
        b.run_until_idle();
      }
      b.clear_records();
      for (int i = 0; i < c.presses; ++i) ASSERT_TRUE(shot::open_screenshot_event(app));
      b.run_until_idle();
      const std::size_t grabbed = c.start_up ? 0 : 2 * c.presses;
      EXPECT_EQ(b.captures().size(), grabbed);
      EXPECT_FALSE(visible(app, "screenshot_panel_7"));
      EXPECT_FALSE(visible(app, "screenshot_panel_42"));
      if (c.meanwhile) c.meanwhile(app, b);

      // The pages come back one by one: the last one serves the press.
      ASSERT_TRUE(shot::screenshot_panel_loaded_event(app, "screenshot_panel_7"));
      EXPECT_FALSE(visible(app, "screenshot_panel_7")) << "one page of two is back";
      ASSERT_TRUE(shot::screenshot_panel_loaded_event(app, "screenshot_panel_42"));
      until_written(app, b);
      EXPECT_EQ(b.captures().size(), grabbed) << "nothing is grabbed again";
      for (const char* label : {"screenshot_panel_7", "screenshot_panel_42"}) {
        const bool want = std::find(c.shown.begin(), c.shown.end(), label) != c.shown.end();
        EXPECT_EQ(visible(app, label), want) << label;
      }
      data = events_named(b, "screenshot_data");
      // Served once: a later page report opens nothing more.
      ASSERT_TRUE(shot::screenshot_panel_loaded_event(app, "screenshot_panel_42"));
      until_written(app, b);
      EXPECT_EQ(events_named(b, "screenshot_data").size(), data.size());
    });
    std::vector<std::string> told;
    for (const auto& e : data) told.push_back(e.label);
    EXPECT_EQ(told, c.shown);
    if (!c.shown.empty()) {
      expect_capture_of(run.capture(7), 7, 64, 40);
      // The files of the panels served, and nothing of the presses before.
      std::vector<std::string> files;
      for (const auto& label : c.shown) files.push_back("screenshot_bg_" + label.substr(label.rfind('_') + 1) + ".png");
      std::sort(files.begin(), files.end());
      EXPECT_EQ(temp_files(run), files);
    }
    EXPECT_EQ(run.logged("WARN", "[open_screenshot_event] 截图窗口未创建，无法继续操作"), c.start_up);
    EXPECT_EQ(run.logged("INFO", "[open_screenshot_event] 新的截图操作取代了等待中的截图"), c.presses > 1);
    EXPECT_EQ(run.logged("INFO", "[open_screenshot_event] 截图窗口页面已加载，打开等待 "), !c.start_up);
  }
}

TEST(ScreenshotOpen, TheLoadedRuleOverThePanelsAndTheirPages) {
  using vr_screenshot_lib::PanelPage;
  const std::map<std::string, std::uint64_t> loaded_pages = {{"screenshot_panel_1", 5}, {"screenshot_panel_2", 8}};
  struct Case {
    const char* name;
    std::vector<PanelPage> panels;
    bool loaded;
  } cases[] = {
      {"no panel at all", {}, false},
      {"every panel on the page that said so", {{"screenshot_panel_1", 5}, {"screenshot_panel_2", 8}}, true},
      {"one panel on a newer page", {{"screenshot_panel_1", 5}, {"screenshot_panel_2", 9}}, false},
      {"a panel that never said so", {{"screenshot_panel_1", 5}, {"screenshot_panel_3", 1}}, false},
      {"a panel gone: the rest count", {{"screenshot_panel_2", 8}}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vr_screenshot_lib::screenshot_panel_loaded(loaded_pages, c.panels), c.loaded) << c.name;
}

// A capture leads to the AI dialog and the device frame: their pages, loaded on
// first use, start loading with it; a declined press loads nothing.
TEST(ScreenshotOpen, ACaptureStartsThePagesItLeadsTo) {
  for (bool declined : {true, false}) {
    SCOPED_TRACE(declined ? "declined" : "captured");
    tovik_test::HeadlessRun run(tovik_test::make_temp_dir("shotpages"));
    ASSERT_TRUE(run.app);
    run.backend->set_monitors(two_monitors());
    run.backend->hold_pages(true);
    run.run([&](fw::App& app, fw::HeadlessBackend& b) {
      const char* led_to[] = {"dialog_panel_7", "dialog_panel_42", "mobile_wrap_window"};
      const char* not_led_to[] = {"preview_panel_7", "about_window", "video_crop_window"};
      for (const char* label : led_to) EXPECT_FALSE(app.get_window(label)->page_requested()) << label;
      if (!declined) loaded(app);
      ASSERT_TRUE(shot::open_screenshot_event(app));
      b.run_until_idle();
      for (const char* label : led_to) EXPECT_EQ(app.get_window(label)->page_requested(), !declined) << label;
      for (const char* label : not_led_to) EXPECT_FALSE(app.get_window(label)->page_requested()) << label;
    });
  }
}

// The pixels kept for the crops go once the capture has ended and the program
// has been quiet for a moment; those of a capture taken before then stay.
TEST(ScreenshotOpen, KeptPixelsGoOnceTheCaptureHasEndedAndTheProgramIsQuiet) {
  CaptureRun run;
  run(two_monitors(), [&](fw::App& app, fw::HeadlessBackend& b) {
    loaded(app);
    auto kept = [&](std::uint32_t id) -> std::shared_ptr<const vr_screenshot_lib::utils::image::Image> {
      auto identity = ushot::file_identity(run.capture(id));
      return identity ? ushot::kept_capture_pixels(app, std::to_string(id), *identity) : nullptr;
    };
    auto until_quiet_passed = [&] {
      // What is let go at the quiet moment runs in the order it was asked for:
      // once this has run, so has everything asked for before it.
      auto passed = std::make_shared<std::promise<void>>();
      auto done = passed->get_future();
      fw::release_memory_when_quiet(app, [passed] { passed->set_value(); });
      ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    };

    ASSERT_TRUE(capture_all(app, b));
    ASSERT_TRUE(kept(7) && kept(42));
    // Long enough for the next capture to be in before the quiet moment.
    fw::set_memory_quiet_time(app, std::chrono::seconds(1));
    ASSERT_TRUE(vr_screenshot_lib::commands::win::hide_fullscreen_panel(app, "screenshot", ""));
    ASSERT_TRUE(capture_all(app, b));
    until_quiet_passed();
    EXPECT_TRUE(kept(7) && kept(42)) << "the pixels of the capture on screen went";

    fw::set_memory_quiet_time(app, std::chrono::milliseconds(20));
    ASSERT_TRUE(vr_screenshot_lib::commands::win::hide_fullscreen_panel(app, "screenshot", ""));
    until_quiet_passed();
    EXPECT_FALSE(kept(7));
    EXPECT_FALSE(kept(42));
  });
}
