// The recording commands as the pages call them, through the dispatcher, on
// the headless backend with a stand-in ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "lib/state.h"
#include "commands/win.h"
#include "framework/clipboard.h"
#include "framework/log.h"
#include "framework/memory.h"
#include "framework/store.h"
#include "recording_fixture.h"
#include "setup/sidecar.h"
#include "utils/recording/recording.h"
#include "utils/store.h"

namespace {
namespace fixture = tovik_test::recording;
using fixture::Fake;
namespace fs = std::filesystem;
using tovik_test::toasts;
using vr_screenshot_lib::SharedAppState;

// Two monitors of 1512 × 982 points at scale 2; 42 on the right.
std::vector<fw::Monitor> two_monitors() {
  return {tovik_test::monitor(7, 0, 0, 1512, 982, true, 2), tovik_test::monitor(42, 1512, 0, 1512, 982, false, 2)};
}

struct Page {
  fw::App& app;
  fw::HeadlessBackend& b;

  fw::HeadlessBackend::Answer call(const std::string& cmd, fw::Json args = fw::Json::object(),
                                   const std::string& label = "screen_recording_panel_42") {
    auto f = b.invoke(label, fw::Json{{"cmd", cmd}, {"args", args}}.dump());
    EXPECT_TRUE(fixture::pump_until(b, [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                    20000))
        << cmd << " was not answered";
    return f.get();
  }
  std::shared_ptr<SharedAppState> shared() { return app.state<SharedAppState>(); }
  bool holds_recorder() {
    std::lock_guard<std::mutex> g(shared()->mutex);
    return shared()->state.screen_recorder != nullptr;
  }
  bool starting() {
    std::lock_guard<std::mutex> g(shared()->mutex);
    return shared()->state.pending_recording_start.has_value();
  }
  std::vector<fw::HeadlessEvent> events(const std::string& name) {
    std::vector<fw::HeadlessEvent> out;
    for (auto& e : b.events())
      if (e.event == name) out.push_back(e);
    return out;
  }
  std::vector<std::string> ops_on(const std::string& label) {
    std::vector<std::string> out;
    for (const auto& op : b.ops())
      if (op.label == label) out.push_back(op.op);
    return out;
  }
};

fw::Json region(std::uint32_t screen, int x, int y, unsigned w, unsigned h) {
  return {{"screenId", screen}, {"x", x}, {"y", y}, {"width", w}, {"height", h}};
}
fw::Json start_args(std::uint32_t screen, const char* format = "GIF") {
  auto j = region(screen, 1000, 600, 800, 400);
  j["clarity"] = "720P";
  j["format"] = format;
  return j;
}
fw::Json start_time(float seconds, std::uint32_t screen = 42) {
  auto j = region(screen, 1000, 600, 800, 400);
  j["seconds"] = seconds;
  return j;
}

struct CommandRun {
  fs::path root = tovik_test::make_temp_dir("reccmd");
  fs::path recordings = root / "data" / "ScreenRecordings";
  std::string log;
  bool stand_in = true;  // false: Debian's ffmpeg does the work

  void operator()(Fake mode, const std::function<void(Page&)>& body) {
    fw::log::reset_for_tests();
    if (stand_in) fixture::install_fake_ffmpeg(root, mode);
    {
      tovik_test::HeadlessRun run(root);
      ASSERT_TRUE(run.app);
      run.backend->set_monitors(two_monitors());
      fixture::ffmpeg::set_capture_profile(*run.app, fixture::fake_profile());
      run.run([&](fw::App& app, fw::HeadlessBackend& b) {
        Page page{app, b};
        // Start-up's provisioning has found the stand-in.
        ASSERT_TRUE(fixture::ffmpeg_found(app, b));
        b.clear_records();
        body(page);
        // Nothing left running behind the test.
        page.call("cancel_screen_recording_event");
      });
    }
    fw::Store::close_all_for_tests();
    log = tovik_test::read_file(root / "data" / "logs" / "TovikAI截图.log");
  }
  bool logged(const std::string& text) const { return log.find(text) != std::string::npos; }
  std::vector<fs::path> work_folders() const { return fixture::work_folders(recordings); }
};

TEST(RecordingOverlay, WaitsForEveryOverlaysPageThenOpensOncePerHiddenMonitor) {
  CommandRun run;
  run(Fake::Clean, [&](Page& p) {
    const std::vector<std::string> overlays{"screen_recording_panel_7", "screen_recording_panel_42"};
    // The overlays hold no page until a recording is asked for; the opening
    // asks for them and waits.
    for (const auto& label : overlays) EXPECT_FALSE(p.app.get_window(label)->page_requested()) << label;
    EXPECT_TRUE(p.call("open_screen_recording_event").ok);
    EXPECT_TRUE(p.events("screen_recording_data").empty());
    for (const auto& label : overlays) EXPECT_TRUE(p.app.get_window(label)->page_requested()) << label;
    // Every overlay's present page must have said so: one of two, a window
    // that is no overlay, or an overlay whose page has loaded again since
    // does not let the waiting opening in.
    const auto still_waiting_after = [&](const std::function<void()>& step) {
      p.b.clear_records();
      step();
      p.b.run_until_idle();
      EXPECT_TRUE(p.events("screen_recording_data").empty());
      EXPECT_FALSE(p.app.get_window("screen_recording_panel_7")->is_visible());
      EXPECT_FALSE(p.app.get_window("recorder_bar_panel")->page_requested());
    };
    still_waiting_after([&] { EXPECT_TRUE(p.call("screen_recording_panel_loaded_event").ok); });
    still_waiting_after([&] { EXPECT_TRUE(p.call("screen_recording_panel_loaded_event", fw::Json::object(), "main").ok); });
    still_waiting_after([&] {
      p.app.get_window("screen_recording_panel_42")->reload();
      p.b.run_until_idle();
      EXPECT_TRUE(p.call("screen_recording_panel_loaded_event", fw::Json::object(), "screen_recording_panel_7").ok);
    });
    // A second press while the pages load asks for nothing more.
    still_waiting_after([&] { EXPECT_TRUE(p.call("open_screen_recording_event").ok); });

    // The last page in runs the opening that waited; ffmpeg is not ready yet:
    // the toast, and a promise to say when it is.
    vr_screenshot_lib::utils::store::set_store_value(p.app, "ffmpeg_installed", false);
    EXPECT_TRUE(p.call("screen_recording_panel_loaded_event").ok);
    p.b.run_until_idle();
    EXPECT_TRUE(p.events("screen_recording_data").empty());
    EXPECT_EQ(toasts(p.b), std::vector<std::string>{"warning:录屏功能正在初始化，请稍后再试"});
    EXPECT_FALSE(p.app.get_window("recorder_bar_panel")->page_requested());
    // Said once: a later report from a loaded page opens nothing by itself.
    EXPECT_TRUE(p.call("screen_recording_panel_loaded_event").ok);
    p.b.run_until_idle();
    EXPECT_EQ(toasts(p.b).size(), 1u);
    vr_screenshot_lib::setup::sidecar::provision_ffmpeg(p.app);
    vr_screenshot_lib::setup::sidecar::provision_ffmpeg(p.app);
    p.b.run_until_idle();
    EXPECT_EQ(toasts(p.b), (std::vector<std::string>{"warning:录屏功能正在初始化，请稍后再试", "success:录屏功能初始化完成"}));

    EXPECT_TRUE(p.call("open_screen_recording_event").ok);
    auto data = p.events("screen_recording_data");
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[1].label, "screen_recording_panel_42");
    EXPECT_EQ(data[1].payload, (fw::Json{{"label", "screen_recording_panel_42"}, {"width", 1512.0}, {"height", 982.0}}));
    EXPECT_TRUE(p.app.get_window("screen_recording_panel_42")->is_visible());
    // A recording chosen on the overlays goes on in the bar: its page loads now.
    EXPECT_TRUE(p.app.get_window("recorder_bar_panel")->page_requested());
    EXPECT_EQ(p.events("used_screen_recording_event").size(), 1u);
    // Both showing: skipped, and the first use is not announced again.
    EXPECT_TRUE(p.call("open_screen_recording_event").ok);
    EXPECT_EQ(p.events("screen_recording_data").size(), 2u);
    EXPECT_EQ(p.events("used_screen_recording_event").size(), 1u);

    EXPECT_TRUE(p.call("drawn_screen_recording_event").ok);
    auto drawn = p.events("screen_recording_drawn");
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].label, "screen_recording_panel_7");
    EXPECT_EQ(drawn[1].label, "screen_recording_panel_42");
  });
  EXPECT_TRUE(run.logged("[INFO] [open_screen_recording_event] 录屏窗口页面加载中，加载完成后打开"));
  EXPECT_TRUE(run.logged("[INFO] [open_screen_recording_event] 录屏窗口页面已加载，打开等待 "));
  EXPECT_TRUE(run.logged("[INFO] [open_screen_recording_event] 屏幕 42 的录屏窗口已经显示，跳过"));
}

// An opening whose pages took too long is dropped when they come in, and a
// main window that hid itself for it comes back; while it waits, main stays
// hidden.
TEST(RecordingOverlay, AnOpeningThatWaitedTooLongIsDropped) {
  CommandRun run;
  run(Fake::Clean, [&](Page& p) {
    auto main = p.app.get_window("main");
    main->hide();
    vr_screenshot_lib::utils::store::set_store_value(p.app, "fullscreen_closed_show_main_window", true);
    EXPECT_TRUE(p.call("open_screen_recording_event").ok);
    p.b.run_until_idle();
    EXPECT_FALSE(main->is_visible());
    {
      std::lock_guard<std::mutex> g(p.shared()->mutex);
      ASSERT_TRUE(p.shared()->state.recording_open_asked);
      p.shared()->state.recording_open_asked = std::chrono::steady_clock::now() - std::chrono::seconds(11);
    }
    EXPECT_TRUE(p.call("screen_recording_panel_loaded_event").ok);
    EXPECT_TRUE(p.call("screen_recording_panel_loaded_event", fw::Json::object(), "screen_recording_panel_7").ok);
    p.b.run_until_idle();
    EXPECT_TRUE(p.events("screen_recording_data").empty());
    EXPECT_FALSE(p.app.get_window("screen_recording_panel_42")->is_visible());
    EXPECT_TRUE(main->is_visible());
  });
  EXPECT_TRUE(run.logged("[WARN] [open_screen_recording_event] 录屏窗口页面加载超时，取消打开"));
}

TEST(RecordingRoad, StartCountdownPauseResumeStopReachTheTrimWindow) {
  CommandRun run;
  run(Fake::Clean, [&](Page& p) {
    auto started = p.call("start_screen_recording_event", start_args(42));
    ASSERT_TRUE(started.ok) << started.value;
    EXPECT_TRUE(started.value.is_null());
    auto set = p.call("set_recording_start_time_event", start_time(3));
    ASSERT_TRUE(set.ok) << set.value;
    ASSERT_TRUE(fixture::pump_until(p.b, [&] { return p.holds_recorder(); }));
    {
      std::lock_guard<std::mutex> g(p.shared()->mutex);
      EXPECT_FLOAT_EQ(p.shared()->state.screen_recorder->start_offset(), 3);
    }
    // The overlay lets clicks through; the bar sits under the region's right edge.
    bool click_through = false;
    for (const auto& op : p.b.ops())
      if (op.label == "screen_recording_panel_42" && op.op == "set_ignore_cursor_events") click_through = op.detail["ignore"];
    EXPECT_TRUE(click_through);
    auto bar = p.app.get_window("recorder_bar_panel");
    EXPECT_EQ(bar->outer_position().x, 2156);
    EXPECT_EQ(bar->outer_position().y, 510);
    EXPECT_TRUE(bar->is_visible());
    // Placed before it is focused: focusing it maps it, where it stood before.
    const auto bar_ops = p.ops_on("recorder_bar_panel");
    const auto placed = std::find(bar_ops.begin(), bar_ops.end(), "set_position");
    EXPECT_LT(placed, std::find(bar_ops.begin(), bar_ops.end(), "set_focus"));
    auto told = p.events("start_screen_recording_event");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].payload, (fw::Json{{"format", "GIF"}}));

    EXPECT_TRUE(p.call("pause_screen_recording_event").ok);
    EXPECT_TRUE(p.call("resume_screen_recording_event").ok);
    p.b.clear_records();
    EXPECT_TRUE(p.call("stop_screen_recording_event").ok);
    EXPECT_FALSE(p.holds_recorder());
    ASSERT_TRUE(fixture::pump_until(p.b, [&] { return !p.events("video_crop_data").empty(); }, 20000));
    // In this order: the bar hidden, the overlays cleared, the trim window shown and reset.
    std::vector<std::string> order;
    for (const auto& e : p.b.events())
      if (e.event == "screen_recording_clear" && order.empty()) order.push_back("clear");
      else if (e.event == "video_crop_reset") order.push_back("reset");
    EXPECT_EQ(order, (std::vector<std::string>{"clear", "reset"}));
    EXPECT_FALSE(bar->is_visible());
    EXPECT_TRUE(p.app.get_window("video_crop_window")->is_visible());
    // The trim window's page has its reset before the window is shown, so the
    // window never comes up with the last recording in it.
    std::uint64_t reset_at = 0, shown_at = 0;
    for (const auto& e : p.b.events())
      if (e.event == "video_crop_reset" && !reset_at) reset_at = e.seq;
    for (const auto& o : p.b.ops())
      if (o.label == "video_crop_window" && (o.op == "show" || o.op == "set_focus") && !shown_at) shown_at = o.seq;
    EXPECT_TRUE(reset_at && shown_at && reset_at < shown_at) << "reset " << reset_at << ", shown " << shown_at;
    auto data = p.events("video_crop_data");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].label, "video_crop_window");
    EXPECT_EQ(data[0].payload["success"], true);
    EXPECT_EQ(data[0].payload["format"], "GIF");
    ASSERT_EQ(run.work_folders().size(), 1u);
    EXPECT_EQ(data[0].payload["outputPath"], run.work_folders()[0].string());
    EXPECT_TRUE(fs::exists(run.work_folders()[0] / "record.mp4"));

    // The next opening: the overlay that let clicks through takes them again
    // before it shows, not once its page gets round to saying so.
    for (const char* overlay : {"screen_recording_panel_7", "screen_recording_panel_42"}) {
      p.app.get_window(overlay)->hide();
      EXPECT_TRUE(p.call("screen_recording_panel_loaded_event", fw::Json::object(), overlay).ok);
    }
    p.b.clear_records();
    EXPECT_TRUE(p.call("open_screen_recording_event").ok);
    std::vector<std::string> overlay;
    for (const auto& op : p.b.ops())
      if (op.label == "screen_recording_panel_42" && (op.op == "show" || op.op == "set_ignore_cursor_events"))
        overlay.push_back(op.op == "show" ? "show" : op.detail["ignore"] ? "through" : "takes clicks");
    EXPECT_EQ(overlay, (std::vector<std::string>{"takes clicks", "show"}));
  });
  EXPECT_TRUE(run.logged("[录屏] 找到屏幕索引: 1"));
  EXPECT_TRUE(run.logged("[录屏] 使用显示设备索引: 1"));
  EXPECT_TRUE(run.logged("[录屏] 设置录屏控制条位置: x=2156.0, y=510.0"));
  EXPECT_TRUE(run.logged("[vr_screenshot_lib::utils::recording::recording][INFO] Set actual recording start time to 3 seconds"));
  EXPECT_TRUE(run.logged("[录屏] 录制已成功启动，区域: x=1000, y=600, 宽度=800, 高度=400, 清晰度: 720P, 格式: GIF"));
}

TEST(RecordingRoad, WithoutARecordingEveryCommandSaysSoAndTouchesNoPanel) {
  CommandRun run;
  run(Fake::Clean, [&](Page& p) {
    for (const char* cmd : {"pause_screen_recording_event", "resume_screen_recording_event",
                            "stop_screen_recording_event", "cancel_screen_recording_event"}) {
      auto a = p.call(cmd);
      EXPECT_FALSE(a.ok) << cmd;
      EXPECT_EQ(a.value, "没有正在进行的录制") << cmd;
    }
    auto set = p.call("set_recording_start_time_event", start_time(3));
    EXPECT_EQ(set.value, "没有正在进行的录制");
    EXPECT_TRUE(p.ops_on("recorder_bar_panel").empty());
    EXPECT_TRUE(p.ops_on("screen_recording_panel_42").empty());
    EXPECT_TRUE(p.ops_on("video_crop_window").empty());
    EXPECT_EQ(p.call("start_screen_recording_event", start_args(5)).value, "找不到对应的显示器");
    EXPECT_EQ(p.call("set_recording_start_time_event", start_time(3, 5)).value, "找不到对应的显示器");
  });
}

TEST(RecordingRoad, AFailedStartClearsTheBarAndTheOverlays) {
  CommandRun run;
  run(Fake::Clean, [&](Page& p) {
    fs::permissions(fixture::sidecars(run.root) / "ffmpeg", fs::perms::owner_read);
    ASSERT_TRUE(p.call("start_screen_recording_event", start_args(42)).ok);
    ASSERT_TRUE(fixture::pump_until(p.b, [&] { return !toasts(p.b).empty(); }));
    EXPECT_EQ(toasts(p.b), std::vector<std::string>{"error:启动录制失败"});
    // The toast goes to the recording's monitor.
    auto toast = p.app.get_window("toast_panel");
    EXPECT_EQ(toast->outer_position().x, 1512 + 756 - 150);
    EXPECT_TRUE(fixture::pump_until(p.b, [&] { return !p.events("screen_recording_clear").empty(); }));
    EXPECT_FALSE(p.app.get_window("recorder_bar_panel")->is_visible());
    EXPECT_EQ(p.call("set_recording_start_time_event", start_time(3)).value, "没有正在进行的录制");
    EXPECT_FALSE(p.starting());
  });
  EXPECT_TRUE(run.logged("[ERROR] [录屏] 启动录制失败: Permission denied"));
}

TEST(RecordingRoad, CancelDuringTheStartEndsWhatTheStartMakes) {
  CommandRun run;
  run(Fake::Clean, [&](Page& p) {
    ASSERT_TRUE(p.call("start_screen_recording_event", start_args(42)).ok);
    EXPECT_TRUE(p.call("cancel_screen_recording_event").ok);
    EXPECT_FALSE(p.starting());
    // The start's ffmpeg may be killed before it has even noted itself.
    EXPECT_TRUE(fixture::pump_until(p.b, [&] {
      return fixture::running_stand_ins(run.root).empty() && fixture::names_in(run.work_folders()[0]).empty();
    })) << "the start's ffmpeg or its segment stayed";
    EXPECT_FALSE(p.holds_recorder());
  });
}

// The program's rest (the backend's release of memory, which stalls the web
// process and the main thread for a moment) waits for a recording from its
// start until its trim window has gone, however the recording ends, and
// comes once it has. The overlays and the bar are not shown here: the
// recording holds the rest off by itself.
TEST(RecordingRoad, TheRestWaitsForTheRecordingAndComesOnceItIsOver) {
  enum class End { StopAndCloseTheTrimWindow, Cancel, FailedStart };
  const std::pair<End, const char*> cases[] = {{End::StopAndCloseTheTrimWindow, "stopped, its trim window closed"},
                                               {End::Cancel, "cancelled"},
                                               {End::FailedStart, "its ffmpeg failed to start"}};
  for (const auto& [end, name] : cases) {
    SCOPED_TRACE(name);
    CommandRun run;
    run(Fake::Clean, [&](Page& p) {
      auto releases = [&] {
        std::size_t n = 0;
        for (const auto& op : p.b.ops()) n += op.op == "release_memory";
        return n;
      };
      auto no_release_for = [&](int ms) { return !fixture::pump_until(p.b, [&] { return releases() > 0; }, ms); };
      for (const auto& w : p.app.windows()) w->hide();
      p.b.run_until_idle();
      ASSERT_FALSE(fw::user_at_work(p.app));
      fw::set_memory_quiet_time(p.app, std::chrono::milliseconds(20), std::chrono::milliseconds(100));
      if (end == End::FailedStart) fs::permissions(fixture::sidecars(run.root) / "ffmpeg", fs::perms::owner_read);
      ASSERT_TRUE(p.call("start_screen_recording_event", start_args(42)).ok);
      fw::release_memory_when_quiet(p.app);
      if (end == End::FailedStart) {
        ASSERT_TRUE(fixture::pump_until(p.b, [&] { return !p.events("screen_recording_clear").empty(); }));
      } else {
        ASSERT_TRUE(fixture::pump_until(p.b, [&] { return p.holds_recorder(); }));
        EXPECT_TRUE(no_release_for(800)) << "the rest came during the recording";
        EXPECT_TRUE(fw::user_at_work(p.app));
      }
      if (end == End::Cancel) EXPECT_TRUE(p.call("cancel_screen_recording_event").ok);
      if (end == End::StopAndCloseTheTrimWindow) {
        EXPECT_TRUE(p.call("stop_screen_recording_event").ok);
        ASSERT_TRUE(fixture::pump_until(p.b, [&] { return !p.events("video_crop_data").empty(); }, 20000));
        EXPECT_TRUE(no_release_for(500)) << "the rest came with the trim window on the screen";
        p.app.get_window("video_crop_window")->hide();
      }
      // The failed start's toast goes by itself on a desk.
      if (end == End::FailedStart) {
        ASSERT_TRUE(fixture::pump_until(p.b, [&] { return !toasts(p.b).empty(); }));
        p.app.get_window("toast_panel")->hide();
      }
      EXPECT_TRUE(fixture::pump_until(p.b, [&] { return releases() > 0; }, 20000)) << "the rest never came";
      EXPECT_FALSE(fw::user_at_work(p.app));
    });
  }
}

// A cancel is answered at once and ends ffmpeg at once, however ffmpeg
// answers "q" and SIGTERM: its segments are not kept, so nothing waits on it.
TEST(RecordingRoad, ACancelEndsAnFfmpegThatIgnoresEverySignalButKill) {
  CommandRun run;
  run(Fake::IgnoresTerm, [&](Page& p) {
    ASSERT_TRUE(p.call("start_screen_recording_event", start_args(42)).ok);
    ASSERT_TRUE(fixture::pump_until(p.b, [&] { return p.holds_recorder(); }));
    auto calls = fixture::fake_calls_at_least(run.root, 1);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(p.call("pause_screen_recording_event").ok);  // a paused segment being ended too
    ASSERT_TRUE(p.call("resume_screen_recording_event").ok);
    calls = fixture::fake_calls_at_least(run.root, 2);
    ASSERT_EQ(calls.size(), 2u);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(p.call("cancel_screen_recording_event").ok);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    EXPECT_FALSE(p.holds_recorder());
    EXPECT_TRUE(fixture::pump_until(p.b, [&] {
      return !fixture::alive(calls[0].pid) && !fixture::alive(calls[1].pid);
    }, 2000)) << "an ffmpeg outlived the cancel by 2 s";
    EXPECT_TRUE(fixture::pump_until(p.b, [&] { return fixture::names_in(run.work_folders()[0]).empty(); }));
    // The next recording starts cleanly.
    fixture::set_fake_mode(run.root, Fake::Clean);
    ASSERT_TRUE(p.call("start_screen_recording_event", start_args(42)).ok);
    ASSERT_TRUE(fixture::pump_until(p.b, [&] { return p.holds_recorder(); }));
  });
}

// The bar counts again once the resume is answered: once the new segment's
// first frame is in, however long its ffmpeg takes to start.
TEST(RecordingRoad, AResumeIsAnsweredOnceTheNewSegmentRecords) {
  CommandRun run;
  run(Fake::Clean, [&](Page& p) {
    ASSERT_TRUE(p.call("start_screen_recording_event", start_args(42)).ok);
    ASSERT_TRUE(fixture::pump_until(p.b, [&] { return p.holds_recorder(); }));
    ASSERT_TRUE(p.call("pause_screen_recording_event").ok);
    fixture::set_fake_mode(run.root, Fake::LateStart);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.call("resume_screen_recording_event").ok);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    auto calls = fixture::fake_calls_at_least(run.root, 2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(fs::exists(fixture::sidecars(run.root) / ("first." + std::to_string(calls[1].pid))));
    // A resume whose ffmpeg ends before its first frame says so.
    ASSERT_TRUE(p.call("pause_screen_recording_event").ok);
    fixture::set_fake_mode(run.root, Fake::Failing);
    auto failed = p.call("resume_screen_recording_event");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "FFmpeg did not start recording again");
  });
}

// The head cut runs from the recording's first frame to when the bar came on
// the screen: this ffmpeg's first frame comes a second after it starts, and
// the main loop hears of the bar's map most of a second after the window
// system put it there (as a view coming on screen can hold it up).
TEST(RecordingRoad, TheHeadRunsFromALateFirstFrameToTheBarOnTheScreen) {
  CommandRun run;
  double bar_shown = 0;
  run(Fake::LateStart, [&](Page& p) {
    p.b.hear_shown_late("recorder_bar_panel", std::chrono::milliseconds(700));
    ASSERT_TRUE(p.call("start_screen_recording_event", start_args(42)).ok);
    ASSERT_TRUE(fixture::pump_until(p.b, [&] { return p.holds_recorder(); }));
    // The count-down ends once the first frame is in.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    bar_shown = vr_screenshot_lib::utils::recording::wall_clock_seconds();
    ASSERT_TRUE(p.call("set_recording_start_time_event", start_time(3)).ok);
    ASSERT_TRUE(fixture::pump_until(p.b, [&] { return !p.events("start_screen_recording_event").empty(); }));
    ASSERT_TRUE(p.call("stop_screen_recording_event").ok);
    ASSERT_TRUE(fixture::pump_until(p.b, [&] { return !p.events("video_crop_data").empty(); }, 20000));
  });
  double first_frame = 0;
  ASSERT_TRUE(std::ifstream(fixture::sidecars(run.root) / "first_frame") >> first_frame);
  std::smatch head;
  ASSERT_TRUE(std::regex_search(run.log, head, std::regex("需要裁剪开头: 从 ([0-9.]+) 秒开始"))) << run.log;
  EXPECT_NEAR(std::stod(head[1]), bar_shown - first_frame, 0.15);
}

TEST(RecordingRoad, ASecondStartReplacesTheFirstRecording) {
  CommandRun run;
  run(Fake::Clean, [&](Page& p) {
    ASSERT_TRUE(p.call("start_screen_recording_event", start_args(42)).ok);
    ASSERT_TRUE(fixture::pump_until(p.b, [&] { return p.holds_recorder(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a work folder of its own
    ASSERT_TRUE(p.call("start_screen_recording_event", start_args(7, "MP4")).ok);
    ASSERT_TRUE(fixture::pump_until(p.b, [&] {
      std::lock_guard<std::mutex> g(p.shared()->mutex);
      auto& r = p.shared()->state.screen_recorder;
      return r && r->format() == "MP4";
    }));
    auto folders = run.work_folders();
    ASSERT_EQ(folders.size(), 2u);
    // The first one is cancelled once the second holds the recorder: its segment goes soon after.
    EXPECT_TRUE(fixture::pump_until(p.b, [&] { return fixture::names_in(folders[0]).empty(); }));
    EXPECT_TRUE(fixture::pump_until(p.b, [&] { return fs::exists(folders[1] / "segment_000.mp4"); }));
  });
}

TEST(RecordingRoad, ARecordingSlowToFinishLeavesTheTrimWindowToTheNextOne) {
  CommandRun run;
  run(Fake::Clean, [&](Page& p) {
    // The first recording is still being finished when the second is stopped.
    fixture::hold_probe(run.root, true);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(p.call("start_screen_recording_event", start_args(42)).ok);
      ASSERT_TRUE(fixture::pump_until(p.b, [&] { return p.holds_recorder(); }));
      ASSERT_EQ(run.work_folders().size(), i + 1u);
      ASSERT_TRUE(fixture::pump_until(p.b, [&] { return fs::exists(run.work_folders()[i] / "segment_000.mp4"); }));
      ASSERT_TRUE(p.call("stop_screen_recording_event").ok);
      ASSERT_TRUE(fixture::pump_until(p.b, [&] { return fs::exists(run.work_folders()[i] / "temp_merged.mp4"); }));
    }
    EXPECT_TRUE(p.events("video_crop_data").empty());
    fixture::hold_probe(run.root, false);
    const std::string skipped = "剪辑窗口已用于之后停止的录制，不再显示: " + run.work_folders()[0].string();
    const auto logged = [&] { return tovik_test::read_file(run.root / "data" / "logs" / "TovikAI截图.log"); };
    EXPECT_TRUE(fixture::pump_until(p.b, [&] {
      return !p.events("video_crop_data").empty() && logged().find(skipped) != std::string::npos;
    })) << "the first recording's outcome was not held back";
    // The trim window, shown for the second recording, gets the second one only.
    auto data = p.events("video_crop_data");
    ASSERT_EQ(data.size(), 1u) << data.front().payload.dump();
    EXPECT_EQ(data[0].payload["outputPath"], run.work_folders()[1].string());
    EXPECT_TRUE(p.app.get_window("video_crop_window")->is_visible());
  });
}

TEST(RecordingRoad, AFailedFinishClosesTheTrimWindowAndSaysWhy) {
  CommandRun run;
  run(Fake::Clean, [&](Page& p) {
    ASSERT_TRUE(p.call("start_screen_recording_event", start_args(42)).ok);
    ASSERT_TRUE(fixture::pump_until(p.b, [&] { return p.holds_recorder(); }));
    ASSERT_TRUE(fixture::pump_until(p.b, [&] { return fs::exists(run.work_folders()[0] / "segment_000.mp4"); }));
    ASSERT_TRUE(p.call("pause_screen_recording_event").ok);
    fs::remove(run.work_folders()[0] / "segment_000.mp4");
    ASSERT_TRUE(p.call("stop_screen_recording_event").ok);
    ASSERT_TRUE(fixture::pump_until(p.b, [&] { return !p.events("video_crop_data").empty(); }));
    EXPECT_EQ(p.events("video_crop_data")[0].payload,
              (fw::Json{{"success", false}, {"outputPath", ""}, {"format", ""}, {"duration", 0}}));
    ASSERT_TRUE(fixture::pump_until(p.b, [&] { return !toasts(p.b).empty(); }));
    EXPECT_EQ(toasts(p.b), std::vector<std::string>{"error:录制失败: Recording failed: no segment files found"});
    EXPECT_FALSE(p.app.get_window("video_crop_window")->is_visible());
  });
  EXPECT_TRUE(run.logged("[ERROR] [录屏] 停止录制失败: Recording failed: no segment files found"));
}

TEST(ToastUnderTheLock, ATaskShowsItWhileTheMainThreadWaitsForTheLock) {
  CommandRun run;
  run(Fake::Clean, [&](Page& p) {
    std::promise<void> locked, shown;
    auto shown_future = shown.get_future();
    auto shared = p.shared();
    p.app.spawn([&] {
      std::lock_guard<std::mutex> g(shared->mutex);
      locked.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the main thread is now waiting
      vr_screenshot_lib::commands::win::show_toast_window(p.app, "success", "录屏功能初始化完成", "primary");
      shown.set_value();
    });
    locked.get_future().wait();
    // As a command that needs AppState would: the main thread waits for the
    // lock without running its queue.
    bool got = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!got && std::chrono::steady_clock::now() < end) {
      got = shared->mutex.try_lock();
      if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(got) << "the task waited for the main thread while holding AppState";
    if (got) shared->mutex.unlock();
    fixture::pump_until(p.b, [&] { return shown_future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    p.b.run_until_idle();
    EXPECT_EQ(toasts(p.b), std::vector<std::string>{"success:录屏功能初始化完成"});
  });
}

// ---- clips ----------------------------------------------------------------------

struct ClipRun : CommandRun {
  ClipRun() { stand_in = false; }
  fs::path folder = recordings / "1700000000000";
  fw::Json crop(const char* action, const char* format, float start, float end, bool adjusted,
                const std::string& path = "") {
    return {{"actionType", action}, {"format", format}, {"startTime", start}, {"endTime", end},
            {"outputPath", path.empty() ? folder.string() : path}, {"cropAdjusted", adjusted}};
  }
  std::vector<std::string> clips() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(recordings))
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    return out;
  }
};

void auto_save(Page& p, bool on) { vr_screenshot_lib::utils::store::set_store_value(p.app, "copy_auto_save", on); }

TEST(RecordingClips, CopyKeepsTheClipThenARepeatFindsNoFolder) {
  ClipRun run;
  fixture::make_record(run.folder, 2.5);
  run(Fake::Clean, [&](Page& p) {
    auto_save(p, true);
    auto a = p.call("crop_video_event", run.crop("copy", "MP4", 0, 2.5f, false), "video_crop_window");
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_FALSE(fs::exists(run.folder));
    auto clips = run.clips();
    ASSERT_EQ(clips.size(), 1u);
    const std::string ms = clips[0].substr(0, 13);
    EXPECT_EQ(clips[0], ms + ".mp4");
    EXPECT_TRUE(fs::exists(run.root / "data" / "Thumbnails" / (ms + "_3s.png")));
    ASSERT_EQ(p.events("file_saved").size(), 1u);
    EXPECT_EQ(p.events("file_saved")[0].payload, ms + "_3s.png");
    std::string uris;
    for (const auto& [mime, bytes] : p.b.clipboard())
      if (mime == "text/uri-list") uris = bytes;
    EXPECT_EQ(uris, fw::file_uri_from_path((run.recordings / clips[0]).string()) + "\r\n");
    EXPECT_EQ(toasts(p.b), std::vector<std::string>{"success:复制成功"});

    p.b.clear_records();
    auto again = p.call("crop_video_event", run.crop("copy", "MP4", 0, 2.5f, false), "video_crop_window");
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.value, "视频目录不存在: " + run.folder.string());
    EXPECT_EQ(toasts(p.b), std::vector<std::string>{"error:视频处理失败: 视频目录不存在: " + run.folder.string()});
  });
}

TEST(RecordingClips, AnUnknownActionStillMakesTheClipButShowsNothing) {
  ClipRun run;
  fixture::make_record(run.folder, 2);
  run(Fake::Clean, [&](Page& p) {
    auto_save(p, false);
    auto a = p.call("crop_video_event", run.crop("share", "GIF", 0.5f, 1.5f, true), "video_crop_window");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "未知的操作类型: share");
    EXPECT_TRUE(toasts(p.b).empty());
    // Without auto-save the clip stays in the work folder, alone.
    auto left = fixture::names_in(run.folder);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].size(), 17u);
    EXPECT_EQ(left[0].substr(13), ".gif");
  });
}

TEST(RecordingClips, ExportCopiesIntoThePickedFolderAndNeverOverAFile) {
  ClipRun run;
  fixture::make_record(run.folder, 2);
  const fs::path picked = tovik_test::make_temp_dir("picked");
  run(Fake::Clean, [&](Page& p) {
    auto_save(p, false);
    p.b.script_file_answer(std::vector<std::string>{picked.string()});
    p.b.script_file_answer(std::vector<std::string>{picked.string()});
    p.b.script_file_answer(std::nullopt);
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(p.call("crop_video_event", run.crop("export", "mp4", 0, 2, false), "video_crop_window").ok);
    ASSERT_TRUE(fixture::pump_until(p.b, [&] { return p.b.file_dialogs().size() == 3 && toasts(p.b).size() == 2; }));
    EXPECT_TRUE(p.b.file_dialogs()[0].dialog.directory);
    EXPECT_EQ(toasts(p.b), (std::vector<std::string>{"success:导出成功", "success:导出成功"}));
    auto names = fixture::names_in(picked);
    ASSERT_EQ(names.size(), 2u);
    for (const auto& n : names) EXPECT_EQ(n.rfind("tk_", 0), 0u) << n;
    // The clip was not cut: record.mp4 itself, still in its folder.
    EXPECT_TRUE(fs::exists(run.folder / "record.mp4"));
    EXPECT_EQ(fs::file_size(picked / names[0]), fs::file_size(run.folder / "record.mp4"));
  });
}

TEST(RecordingClips, PathsAndFormatsFromThePageAreCheckedBeforeAnythingHappens) {
  ClipRun run;
  fixture::make_record(run.folder, 1);
  fs::create_directories(run.root / "outside" / "1700000000001");
  fixture::make_record(run.root / "outside" / "1700000000001", 1);
  fs::create_directory_symlink(run.root / "outside" / "1700000000001", run.recordings / "1700000000001");
  fs::create_directories(run.recordings / "170000000000");
  run(Fake::Clean, [&](Page& p) {
    auto_save(p, true);
    struct Case {
      std::string path;
      const char* format;
      std::string failure;
    } cases[] = {
        {(run.recordings / "1700000000000" / ".." / "1700000000000").string(), "MP4", ""},
        {(run.recordings / "1700000000001").string(), "MP4", ""},
        {(run.recordings / "170000000000").string(), "MP4", ""},
        {run.folder.string(), "gif/../../x", "不支持的视频格式: gif/../../x"},
    };
    for (auto& c : cases) {
      if (c.failure.empty()) c.failure = "视频目录不存在: " + c.path;
      auto a = p.call("crop_video_event", run.crop("copy", c.format, 0, 1, true, c.path), "video_crop_window");
      EXPECT_FALSE(a.ok) << c.path;
      EXPECT_EQ(a.value, c.failure);
    }
  });
  EXPECT_EQ(fixture::names_in(run.folder), (std::vector<std::string>{"covers", "record.mp4"}));
  EXPECT_EQ(fixture::names_in(run.root / "outside" / "1700000000001"), (std::vector<std::string>{"covers", "record.mp4"}));
  EXPECT_TRUE(run.clips().empty());
}

}  // namespace
