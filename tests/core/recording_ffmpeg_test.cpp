// Debian's ffmpeg recording its generated moving picture in real time: the
// finished recording has the length that was recorded, and clips the length
// asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/log.h"
#include "framework/store.h"
#include "recording_fixture.h"
#include "utils/image/codec.h"
#include "utils/image/pixels.h"
#include "utils/recording/crop.h"
#include "utils/recording/recording.h"

namespace {
namespace rec = vr_screenshot_lib::utils::recording;
namespace fixture = tovik_test::recording;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RealFfmpeg, PausedRecordingFinishesAtTheLengthRecorded) {
  const fs::path root = tovik_test::make_temp_dir("realrec");
  const fs::path work = root / "data" / "ScreenRecordings" / "1700000000000";
  fs::create_directories(work);
  tovik_test::HeadlessRun run(root);
  ASSERT_TRUE(run.app);
  fixture::ffmpeg::set_capture_profile(*run.app, fixture::wall_clock_lavfi_profile(1280, 720));
  run.run([&](fw::App& app, fw::HeadlessBackend&) {
    // Seconds count from each segment's first frame, as the bar counts from
    // the answer that comes with it: what ffmpeg takes to start up is never
    // recorded, and a loaded machine makes that vary.
    auto recording = [&](rec::ScreenRecorder& r) {
      auto clock = r.current_clock();
      ASSERT_TRUE(clock);
      ASSERT_TRUE(clock->first_frame(10s));
    };
    auto r = rec::ScreenRecorder::start(app, 0, {0, 0, 1280, 720}, work.string(), "720P", "MP4");
    ASSERT_TRUE(r) << r.error();
    recording(*r);
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(r->pause());
    std::this_thread::sleep_for(500ms);  // paused time is not recorded
    ASSERT_TRUE(r->resume());
    recording(*r);
    std::this_thread::sleep_for(2s);
    r->mark_stop_requested(rec::wall_clock_seconds());
    auto out = r->stop();
    ASSERT_TRUE(out) << out.error();
    EXPECT_NEAR(out->duration, 5.0, 0.3);
    EXPECT_NEAR(fixture::media_seconds(work / "record.mp4"), 5.0, 0.3);
  });
  fw::Store::close_all_for_tests();
  EXPECT_EQ(fixture::names_in(work), (std::vector<std::string>{"covers", "record.mp4"}));
  auto covers = fixture::names_in(work / "covers");
  EXPECT_GE(covers.size(), 7u);
  EXPECT_LE(covers.size(), 8u);
  for (const auto& c : covers) {
    auto img = vr_screenshot_lib::utils::image::decode_file((work / "covers" / c).string());
    ASSERT_TRUE(img) << c;
    EXPECT_EQ(img->width, 228u);
    EXPECT_EQ(img->height, 176u);
  }
}

// The count-down runs on the page from the click, while the core lists the
// screens and ffmpeg comes up; the recording is what the user saw between the
// bar and the stop, however long ffmpeg took to start and to quit.
TEST(RealFfmpeg, RecordingRunsFromTheBarToTheStop) {
  const fs::path root = tovik_test::make_temp_dir("realbar");
  const fs::path work = root / "data" / "ScreenRecordings" / "1700000000000";
  fs::create_directories(work);
  tovik_test::HeadlessRun run(root);
  ASSERT_TRUE(run.app);
  fixture::ffmpeg::set_capture_profile(*run.app, fixture::wall_clock_lavfi_profile(640, 360));
  run.run([&](fw::App& app, fw::HeadlessBackend&) {
    const auto click = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);
    auto r = rec::ScreenRecorder::start(app, 0, {0, 0, 640, 360}, work.string(), "480P", "MP4");
    ASSERT_TRUE(r) << r.error();
    std::this_thread::sleep_until(click + 3s);
    r->set_start_offset(3);  // the page's count
    r->mark_began(rec::wall_clock_seconds());
    std::this_thread::sleep_for(2s);
    r->mark_stop_requested(rec::wall_clock_seconds());
    auto out = r->stop();
    ASSERT_TRUE(out) << out.error();
    EXPECT_NEAR(out->duration, 2.0, 0.3);
    EXPECT_NEAR(fixture::media_seconds(work / "record.mp4"), 2.0, 0.3);
  });
  fw::Store::close_all_for_tests();
}

// A segment whose ffmpeg was killed before it wrote its index cannot be read:
// it is left out of the join, and the segments around it still make the
// recording.
TEST(RealFfmpeg, AnUnreadableSegmentIsLeftOutAndTheOthersKept) {
  fw::log::reset_for_tests();
  const fs::path root = tovik_test::make_temp_dir("realbad");
  const fs::path work = root / "data" / "ScreenRecordings" / "1700000000000";
  fs::create_directories(work);
  tovik_test::HeadlessRun run(root);
  ASSERT_TRUE(run.app);
  fixture::ffmpeg::set_capture_profile(*run.app, fixture::wall_clock_lavfi_profile(640, 360));
  run.run([&](fw::App& app, fw::HeadlessBackend&) {
    auto r = rec::ScreenRecorder::start(app, 0, {0, 0, 640, 360}, work.string(), "480P", "MP4");
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->current_clock()->first_frame(10s));
    std::this_thread::sleep_for(1500ms);
    // What a killed ffmpeg leaves: a file without its index.
    std::ofstream(work / "segment_001.mp4") << std::string(4096, 'x');
    ASSERT_TRUE(r->pause());
    ASSERT_TRUE(r->resume());
    ASSERT_TRUE(r->current_clock()->first_frame(10s));
    std::this_thread::sleep_for(1500ms);
    r->mark_stop_requested(rec::wall_clock_seconds());
    auto out = r->stop();
    ASSERT_TRUE(out) << out.error();
    EXPECT_NEAR(fixture::media_seconds(work / "record.mp4"), 3.0, 0.3);
  });
  fw::Store::close_all_for_tests();
  EXPECT_NE(tovik_test::read_file(root / "data" / "logs" / "TovikAI截图.log")
                .find("[WARN] [录屏] 无法读取视频片段，合并时跳过: segment_001.mp4"),
            std::string::npos);
  EXPECT_EQ(fixture::names_in(work), (std::vector<std::string>{"covers", "record.mp4"}));
}

TEST(RealFfmpeg, ClipsLastFromStartToEnd) {
  const fs::path root = tovik_test::make_temp_dir("realclip");
  const fs::path recordings = root / "data" / "ScreenRecordings";
  const fs::path a = recordings / "1700000000000", b = recordings / "1700000000001";
  fixture::make_record(a, 6);
  fixture::make_record(b, 6);
  tovik_test::HeadlessRun run(root);
  ASSERT_TRUE(run.app);
  run.run([&](fw::App& app, fw::HeadlessBackend& backend) {
    auto mp4 = rec::crop::crop_video(app, a, "MP4", true, 1.5f, 4);
    ASSERT_TRUE(mp4) << mp4.error();
    EXPECT_EQ(fs::path(*mp4).parent_path(), recordings);
    EXPECT_NEAR(fixture::media_seconds(*mp4), 2.5, 0.1);
    EXPECT_FALSE(fs::exists(a));
    const std::string ms = fs::path(*mp4).stem().string();
    auto thumb = vr_screenshot_lib::utils::image::decode_file((root / "data" / "Thumbnails" / (ms + "_3s.png")).string());
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 228u);  // 320 × 240 fitted into 228 × 176
    EXPECT_EQ(thumb->height, 171u);

    auto gif = rec::crop::crop_video(app, b, "GIF", false, 0.5f, 2.5f);
    ASSERT_TRUE(gif) << gif.error();
    EXPECT_EQ(fs::path(*gif).parent_path(), b);
    EXPECT_NEAR(fixture::media_seconds(*gif), 2.0, 0.1);
    EXPECT_EQ(fixture::names_in(b), std::vector<std::string>{fs::path(*gif).filename().string()});
    backend.run_until_idle();
  });
}

}  // namespace
