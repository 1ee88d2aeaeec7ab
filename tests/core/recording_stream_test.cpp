// Recordings on a desk whose screen comes through a screen stream (a Wayland
// session's ScreenCast portal, here the test backend's twin serving a moving
// block pattern on its socket) with Debian's ffmpeg: the clip holds the
// region of the streamed monitor, lasts from the bar to the stop without the
// pause, the desktop's token is kept for the next recording, and a cancelled
// share, a cancel and a stream that ends each leave nothing running.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "commands/screen_recording.h"
#include "framework/log.h"
#include "framework/store.h"
#include "lib/state.h"
#include "recording_fixture.h"
#include "test_app.h"
#include "utils/recording/ffmpeg.h"
#include "utils/recording/recording.h"
#include "utils/store.h"

namespace {
namespace fixture = tovik_test::recording;
namespace ffmpeg = vr_screenshot_lib::utils::recording::ffmpeg;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovik_test::toasts;
using vr_screenshot_lib::SharedAppState;
using Answer = fw::HeadlessBackend::StreamAnswer;

TEST(StreamTokens, KeptPerMonitorAndDroppedWhenEmpty) {
  const fw::Json two = {{"m7", "a"}, {"m42", "b"}};
  struct Case {
    const char* what;
    fw::Json tokens;
    std::string monitor;
    std::string want;
  } cases[] = {
      {"kept", two, "m42", "b"},
      {"another monitor's is not taken", two, "m9", ""},
      {"nothing kept yet", fw::Json(), "m42", ""},
      {"a value that is no text", fw::Json{{"m42", 5}}, "m42", ""},
      {"a store value that is no object", fw::Json::array({"m42"}), "m42", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ffmpeg::stream_token(c.tokens, c.monitor), c.want) << c.what;

  struct Put {
    const char* what;
    fw::Json tokens;
    std::string monitor, token;
    fw::Json want;
  } puts[] = {
      {"replaces that monitor's only", two, "m42", "c", fw::Json{{"m7", "a"}, {"m42", "c"}}},
      {"adds one", fw::Json{{"m7", "a"}}, "m42", "b", two},
      {"an empty token removes it", two, "m42", "", fw::Json{{"m7", "a"}}},
      {"a value that is no object starts afresh", fw::Json("junk"), "m42", "b", fw::Json{{"m42", "b"}}},
  };
  for (const auto& p : puts) EXPECT_EQ(ffmpeg::with_stream_token(p.tokens, p.monitor, p.token), p.want) << p.what;
}

// Monitor 7 at scale 1 and 42 at scale 2, both 640 × 360 physical pixels.
std::vector<fw::Monitor> monitors() {
  return {tovik_test::monitor(7, 0, 0, 640, 360, true, 1), tovik_test::monitor(42, 640, 0, 320, 180, false, 2)};
}
// The region on monitor 42, in its physical pixels: not on the pattern's
// 16-pixel grid, so a crop a few pixels off shows.
constexpr int kX = 88, kY = 40;
constexpr unsigned kW = 320, kH = 240;

fw::Json region_args(const char* format = "MP4") {
  return {{"screenId", 42}, {"x", kX}, {"y", kY}, {"width", kW}, {"height", kH}, {"clarity", "480P"},
          {"format", format}};
}
fw::Json start_time() {
  return {{"screenId", 42}, {"x", kX}, {"y", kY}, {"width", kW}, {"height", kH}, {"seconds", 0}};
}

struct Page {
  fw::App& app;
  fw::HeadlessBackend& b;
  fw::HeadlessBackend::Answer call(const std::string& cmd, fw::Json args = fw::Json::object()) {
    auto f = b.invoke("screen_recording_panel_42", fw::Json{{"cmd", cmd}, {"args", args}}.dump());
    EXPECT_TRUE(fixture::pump_until(b, [&] { return f.wait_for(0s) == std::future_status::ready; }, 30000))
        << cmd << " was not answered";
    return f.get();
  }
  std::shared_ptr<SharedAppState> shared() { return app.state<SharedAppState>(); }
  std::shared_ptr<vr_screenshot_lib::utils::recording::SegmentClock> clock() {
    std::lock_guard<std::mutex> g(shared()->mutex);
    auto& r = shared()->state.screen_recorder;
    return r ? r->current_clock() : nullptr;
  }
  bool holds_recorder() {
    std::lock_guard<std::mutex> g(shared()->mutex);
    return shared()->state.screen_recorder != nullptr;
  }
  std::vector<fw::Json> crop_data() {
    std::vector<fw::Json> out;
    for (auto& e : b.events())
      if (e.event == "video_crop_data") out.push_back(e.payload);
    return out;
  }
  // Once the recorder holds a segment with its first frame in.
  void wait_recording() {
    ASSERT_TRUE(fixture::pump_until(b, [&] { return holds_recorder(); }, 30000)) << "the recording did not start";
    auto c = clock();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->first_frame(20s)) << "ffmpeg read no frame of the stream";
  }
};

struct StreamRun {
  fs::path root = tovik_test::make_temp_dir("recstream");
  fs::path recordings = root / "data" / "ScreenRecordings";
  std::string log;
  void operator()(Answer answer, const std::function<void(Page&)>& body) {
    fw::log::reset_for_tests();
    {
      tovik_test::HeadlessRun run(root);
      ASSERT_TRUE(run.app);
      run.backend->set_monitors(monitors());
      run.backend->script_screen_stream(answer);
      run.run([&](fw::App& app, fw::HeadlessBackend& b) {
        Page page{app, b};
        ASSERT_TRUE(fixture::ffmpeg_found(app, b, 30000));
        b.clear_records();
        body(page);
        page.call("cancel_screen_recording_event");
        EXPECT_TRUE(fixture::pump_until(b, [&] { return b.open_screen_streams() == 0; }, 20000))
            << "a stream stayed open";
      });
    }
    fw::Store::close_all_for_tests();
    log = tovik_test::read_file(root / "data" / "logs" / "TovikAI截图.log");
  }
  std::vector<fs::path> work_folders() const { return fixture::work_folders(recordings); }
};

// One frame of the clip at `seconds`, scaled back to the region's size, as RGB.
std::vector<std::uint8_t> clip_frame(const fs::path& clip, double seconds) {
  const std::string cmd = "ffmpeg -v error -ss " + std::to_string(seconds) + " -i '" + clip.string() +
                          "' -frames:v 1 -vf scale=" + std::to_string(kW) + ":" + std::to_string(kH) +
                          ":flags=neighbor -f rawvideo -pix_fmt rgb24 - </dev/null";
  std::vector<std::uint8_t> out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    pclose(p);
  }
  return out;
}

// How many of the pixels well inside the pattern's blocks differ from the
// stream's picture of monitor 42 at that place (any frame of it: the blocks
// move sideways, so the column's colour is one of four but the same down
// each block column, and every row's colour is fixed).
int wrong_pixels(const std::vector<std::uint8_t>& rgb) {
  int wrong = 0;
  for (unsigned y = 0; y < kH; ++y) {
    const unsigned ay = kY + y;
    if (ay % 16 < 3 || ay % 16 > 12) continue;
    for (unsigned x = 0; x < kW; ++x) {
      const unsigned ax = kX + x;
      if (ax % 16 < 3 || ax % 16 > 12) continue;
      // BGRx: green (the row) and red (the monitor) hold for any frame.
      const auto want = fw::HeadlessBackend::stream_pixel(42, 0, ay / 16, 0);
      const std::uint8_t* px = &rgb[(y * kW + x) * 3];
      const int r = px[0], g = px[1], b = px[2];
      // Blue (the column, which moves) is one of four levels, the same
      // across the block: as at the block's centre.
      const unsigned cx = (ax / 16) * 16 + 8 - kX;
      const int centre_b = cx < kW ? rgb[(y * kW + cx) * 3 + 2] : b;
      const bool level = (b + 20) % 80 <= 40;  // 0, 80, 160, 240 within H.264's rounding
      if (std::abs(r - want[2]) > 20 || std::abs(g - want[1]) > 20 || !level || std::abs(b - centre_b) > 20) ++wrong;
    }
  }
  return wrong;
}

TEST(StreamRecording, TheClipHoldsTheRegionFromTheBarToTheStopAndTheTokenIsKept) {
  StreamRun run;
  run(Answer::Granted, [&](Page& p) {
    ASSERT_TRUE(p.call("start_screen_recording_event", region_args()).ok);
    ASSERT_TRUE(p.call("set_recording_start_time_event", start_time()).ok);
    p.wait_recording();
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(p.call("pause_screen_recording_event").ok);
    const auto paused = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(700ms);  // not recorded
    ASSERT_TRUE(p.call("resume_screen_recording_event").ok);
    const auto resumed = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1000ms);
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.call("stop_screen_recording_event").ok);
    ASSERT_TRUE(fixture::pump_until(p.b, [&] { return !p.crop_data().empty(); }, 60000));
    const auto data = p.crop_data().back();
    ASSERT_TRUE(data["success"].get<bool>()) << data.dump();
    const fs::path clip = fs::path(data["outputPath"].get<std::string>()) / "record.mp4";
    const double shown = std::chrono::duration<double>(paused - began + (stopped - resumed)).count();
    EXPECT_NEAR(fixture::media_seconds(clip), shown, 0.3);
    for (double at : {0.3, 1.2, shown - 0.3}) {
      auto frame = clip_frame(clip, at);
      ASSERT_EQ(frame.size(), std::size_t{kW} * kH * 3) << "no frame at " << at;
      EXPECT_EQ(wrong_pixels(frame), 0) << "the frame at " << at << " s is not the region of monitor 42";
    }
    EXPECT_TRUE(fixture::pump_until(p.b, [&] { return p.b.open_screen_streams() == 0; }))
        << "the stream outlived its recording";
    auto kept = vr_screenshot_lib::utils::store::get_store_value(p.app, ffmpeg::kStreamTokensKey, fw::Json());
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (fw::Json{{"m42", "token-1"}}));

    // The next recording of that monitor hands the token over (no dialog).
    ASSERT_TRUE(p.call("start_screen_recording_event", region_args()).ok);
    ASSERT_TRUE(p.call("set_recording_start_time_event", start_time()).ok);
    p.wait_recording();
    EXPECT_EQ(p.b.screen_stream_tokens(), (std::vector<std::string>{"", "token-1"}));
    ASSERT_TRUE(p.call("cancel_screen_recording_event").ok);
    EXPECT_TRUE(fixture::pump_until(p.b, [&] { return p.b.open_screen_streams() == 0; }))
        << "a cancelled recording's stream stayed open";
    EXPECT_TRUE(fixture::pump_until(p.b, [&] { return fixture::names_in(run.work_folders().back()).empty(); }))
        << "the cancelled recording left its segment";
  });
}

TEST(StreamRecording, ACancelledShareStartsNothingAndSaysSo) {
  StreamRun run;
  run(Answer::Cancelled, [&](Page& p) {
    ASSERT_TRUE(p.call("start_screen_recording_event", region_args()).ok);
    ASSERT_TRUE(fixture::pump_until(p.b, [&] { return !toasts(p.b).empty(); }, 20000));
    EXPECT_EQ(toasts(p.b), std::vector<std::string>{"warning:已取消屏幕共享，未开始录制"});
    bool cleared = false;
    for (auto& e : p.b.events()) cleared = cleared || e.event == "screen_recording_clear";
    EXPECT_TRUE(cleared) << "the overlays stayed dimmed";
    EXPECT_FALSE(p.holds_recorder());
    EXPECT_TRUE(fixture::names_in(run.work_folders().back()).empty());
  });
}

TEST(StreamRecording, AStreamThatEndsStopsTheRecordingWithWhatItHolds) {
  StreamRun run;
  run(Answer::Granted, [&](Page& p) {
    ASSERT_TRUE(p.call("start_screen_recording_event", region_args()).ok);
    ASSERT_TRUE(p.call("set_recording_start_time_event", start_time()).ok);
    p.wait_recording();
    std::this_thread::sleep_for(1500ms);
    p.b.end_screen_streams("the monitor was unplugged");
    ASSERT_TRUE(fixture::pump_until(p.b, [&] { return !p.crop_data().empty(); }, 60000)) << "the recording went on";
    EXPECT_EQ(toasts(p.b), std::vector<std::string>{"warning:屏幕共享已结束，已保存录制内容"});
    const auto data = p.crop_data().back();
    ASSERT_TRUE(data["success"].get<bool>()) << data.dump();
    EXPECT_NEAR(fixture::media_seconds(fs::path(data["outputPath"].get<std::string>()) / "record.mp4"), 1.5, 0.4);
    EXPECT_FALSE(p.holds_recorder());
  });
}

}  // namespace
