// The stop of a recording that read a screen stream: the stream goes while
// the recording is finished (a desktop may take most of a second to close its
// share, and the finishing needs the stream no more), and it has gone by the
// time the stop returns, whichever way it returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "framework/log.h"
#include "framework/store.h"
#include "recording_fixture.h"
#include "test_app.h"
#include "utils/recording/recording.h"

namespace {
namespace rec = vr_screenshot_lib::utils::recording;
namespace fixture = tovik_test::recording;
namespace fs = std::filesystem;

// What the stream saw while it closed.
struct Closing {
  std::atomic<bool> closed{false};
  std::atomic<bool> finishing_seen{false};
};

// The stand-in's runs past the capture itself: the finishing has begun.
bool finishing_begun(const fs::path& root) {
  for (const auto& c : fixture::fake_calls(root))
    if (std::find(c.args.begin(), c.args.end(), "screen") == c.args.end()) return true;
  return false;
}

// A stream whose closing waits (up to 20 s) for the finishing to begin.
fixture::ffmpeg::CaptureProfile slow_closing_stream(const fs::path& root, std::shared_ptr<Closing> closing) {
  auto p = fixture::fake_profile();
  p.name = "stream";
  p.input_arguments = nullptr;
  p.open_input = [root, closing](fw::App&, std::size_t) -> fw::Result<fixture::ffmpeg::CaptureInput> {
    fixture::ffmpeg::CaptureInput in;
    in.args = {"-f", "fake", "-i", "screen"};
    in.source = std::shared_ptr<void>(new int(0), [root, closing](void* p) {
      delete static_cast<int*>(p);
      for (int i = 0; i < 2000 && !finishing_begun(root); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      closing->finishing_seen = finishing_begun(root);
      closing->closed = true;
    });
    return in;
  };
  return p;
}

struct StopCase {
  const char* what;
  bool second_segment;  // a join of two segments, or the one copied
};

TEST(StreamStop, TheStreamClosesWhileTheRecordingIsFinishedAndHasGoneWhenTheStopReturns) {
  const StopCase cases[] = {{"one segment", false}, {"two segments joined", true}};
  for (const auto& c : cases) {
    const fs::path root = tovik_test::make_temp_dir("stream-stop");
    const fs::path work = root / "data" / "ScreenRecordings" / "1700000000000";
    fw::log::reset_for_tests();
    fixture::install_fake_ffmpeg(root, fixture::Fake::Clean);
    fs::create_directories(work);
    auto closing = std::make_shared<Closing>();
    bool closed_at_return = false;
    {
      tovik_test::HeadlessRun run(root);
      ASSERT_TRUE(run.app);
      fixture::ffmpeg::set_capture_profile(*run.app, slow_closing_stream(root, closing));
      run.run([&](fw::App& app, fw::HeadlessBackend&) {
        auto r = rec::ScreenRecorder::start(app, 0, {0, 0, 64, 48}, work.string(), "720P", "MP4");
        ASSERT_TRUE(r) << r.error();
        for (int i = 0; i < 500 && !fs::exists(work / "segment_000.mp4"); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (c.second_segment) std::ofstream(work / "segment_001.mp4") << "a second stretch";
        (void)r->stop();
        closed_at_return = closing->closed;
      });
    }
    fw::Store::close_all_for_tests();
    EXPECT_TRUE(closed_at_return) << c.what;
    EXPECT_TRUE(closing->finishing_seen) << c.what << ": the finishing waited for the stream to close";
  }
}

}  // namespace
