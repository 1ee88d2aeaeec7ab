// A recording on the real desk, driven by commands as the recording pages
// send them: x11grab records a moving picture on the second monitor, the bar
// sits under the region, the clip lands on the X clipboard as a file, and a
// program killed outright leaves no ffmpeg behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "lib/state.h"
#include "desk.h"
#include "utils/recording/recording.h"
#include "utils/store.h"

namespace desk {
namespace {

namespace fs = std::filesystem;
using vr_screenshot_lib::SharedAppState;

// The coordinates are relative to the monitor: x = 200 on the second monitor is 2120 on the desk,
// where the player's window is placed. The screen id travels as a number here, though panel labels
// carry it as text.
fw::Json region(const std::string& screen, int x, int y, int w, int h) {
  return {{"screenId", std::stoul(screen)}, {"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

bool holds_recorder() {
  return on_main([] {
    auto s = app().state<SharedAppState>();
    std::lock_guard<std::mutex> g(s->mutex);
    return s->state.screen_recorder != nullptr;
  });
}

// Copies the pid out while the lock is held, so no pointer to the recorder leaves it. Returns 0
// without a recorder, which alive() takes as not running.
int recorder_ffmpeg() {
  return on_main([] {
    auto s = app().state<SharedAppState>();
    std::lock_guard<std::mutex> g(s->mutex);
    return s->state.screen_recorder ? static_cast<int>(s->state.screen_recorder->process_id()) : 0;
  });
}

// Signal 0 only asks whether the process exists. Pids of 0 and below are turned away first because
// kill() would address process groups with them. An ended process that nobody has reaped still
// answers, so state Z counts as dead.
bool alive(int pid) {
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  return sh("ps -o stat= -p " + std::to_string(pid)).find('Z') == std::string::npos;
}

// Starts a recording of the region on the monitor the way the overlay does.
void start_recording(const std::string& screen, const fw::Json& where) {
  // Follows the order of the page: it reports itself loaded, then asks for the recording. The wait
  // at the end makes sure that the state holds a recorder before a caller goes on.
  auto loaded = page_call("screen_recording_panel_" + screen, "screen_recording_panel_loaded_event");
  ASSERT_TRUE(loaded.ok);
  auto args = where;
  args["clarity"] = "1080P";
  args["format"] = "MP4";
  auto started = page_call("screen_recording_panel_" + screen, "start_screen_recording_event", args);
  ASSERT_TRUE(started.ok) << started.value;
  ASSERT_TRUE(wait_until([] { return holds_recorder(); }, 10000)) << "the recording never starts";
}

struct Recording : testing::Test {
  std::vector<fw::Monitor> mons;
  // Pid of the background ffplay, printed by the shell through `echo $!`. The player's own output
  // is redirected because sh() reads until the pipe closes, and would otherwise wait for the
  // player to end.
  int player = 0;
  void SetUp() override {
    mons = monitors();
    ASSERT_EQ(mons.size(), 2u);
    ASSERT_EQ(mons[1].x, 1920);
    // A moving picture under the region on the second monitor.
    player = std::atoi(sh("ffplay -v quiet -an -noborder -left 2120 -top 200 -x 800 -y 600 "
                          "-f lavfi -i testsrc2=size=800x600:rate=30 >/dev/null 2>&1 </dev/null & echo $!")
                           .c_str());
    sleep_ms(1000);
  }
  void TearDown() override {
    // With a pid of 0, kill() would signal the test program's own process group.
    if (player > 0) kill(player, SIGTERM);
    page_call("recorder_bar_panel", "cancel_screen_recording_event");
  }
  std::string id(int i) const { return std::to_string(mons[i].id); }
};

TEST_F(Recording, TheRoadFromTheOverlayToACopiedClip) {
  const std::string screen = id(1);
  start_recording(screen, region(screen, 200, 200, 800, 600));
  // After the countdown: the bar under the region's right edge.
  auto timed = page_call("screen_recording_panel_" + screen, "set_recording_start_time_event",
                         [&] { auto j = region(screen, 200, 200, 800, 600); j["seconds"] = 0.5; return j; }());
  ASSERT_TRUE(timed.ok) << timed.value;
  const std::string bar = x_window("recorder_bar_panel");
  ASSERT_TRUE(wait_until([&] { return is_mapped(bar); }, 5000)) << "the bar never shows";
  Geometry g = geometry(bar);
  // The region's right edge is at 1920 + 200 + 800 = 2920, 256 right of the bar's left edge. Its
  // bottom is at 200 + 600 = 800, and the bar starts 10 below that.
  EXPECT_EQ(g.x, 2664);
  EXPECT_EQ(g.y, 810);
  // Long enough for the frames at 0.3 s and 2 s that are compared below.
  sleep_ms(3000);

  ASSERT_TRUE(page_call("recorder_bar_panel", "stop_screen_recording_event").ok);
  EXPECT_TRUE(wait_until([&] { return !is_mapped(bar); }, 5000));
  const fs::path recordings = app().paths().local_data_dir / "ScreenRecordings";
  fs::path work;
  // A directory counts as finished only with the joined file and a cover present and the first
  // segment gone; the file alone could still be in the making.
  ASSERT_TRUE(wait_until([&] {
    for (const auto& e : fs::directory_iterator(recordings))
      if (e.is_directory() && fs::exists(e.path() / "record.mp4") && fs::exists(e.path() / "covers" / "cover_1.png") &&
          !fs::exists(e.path() / "segment_000.mp4"))
        work = e.path();
    return !work.empty();
  }, 30000)) << "the recording is never finished";
  // The picture moved while it was recorded.
  const std::string a = sh("ffmpeg -v quiet -ss 0.3 -i " + (work / "record.mp4").string() +
                           " -frames:v 1 -f rawvideo -pix_fmt gray - </dev/null | md5sum");
  // Each hash covers one decoded grey frame, so a still picture would tend to give the same value
  // at both times.
  const std::string b = sh("ffmpeg -v quiet -ss 2 -i " + (work / "record.mp4").string() +
                           " -frames:v 1 -f rawvideo -pix_fmt gray - </dev/null | md5sum");
  EXPECT_NE(a, b) << "the recording shows a still picture";

  on_main([] { vr_screenshot_lib::utils::store::set_store_value(app(), "copy_auto_save", true); });
  auto copied = page_call("video_crop_window", "crop_video_event",
                          {{"actionType", "copy"}, {"format", "MP4"}, {"startTime", 0}, {"endTime", 3},
                           {"outputPath", work.string()}, {"cropAdjusted", false}});
  ASSERT_TRUE(copied.ok) << copied.value;
  std::string uri = sh("xclip -selection clipboard -o -t text/uri-list 2>/dev/null");
  while (!uri.empty() && (uri.back() == '\n' || uri.back() == '\r')) uri.pop_back();
  ASSERT_EQ(uri.rfind("file://", 0), 0u) << uri;
  const fs::path clip = uri.substr(7);
  EXPECT_EQ(clip.parent_path(), recordings);
  EXPECT_EQ(clip.extension(), ".mp4");
  EXPECT_EQ(clip.stem().string().size(), 13u);
  // The 800x600 region scaled to a height of 1080 keeps its shape: 800 * 1080 / 600 = 1440.
  EXPECT_EQ(sh("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 " +
               clip.string()),
            "h264,1440,1080\n");
  EXPECT_FALSE(fs::exists(work));
}

TEST_F(Recording, AProgramKilledOutrightLeavesNoFfmpeg) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t program = fork();
  if (program == 0) {
    close(report[0]);
    // The pipe's write end stays open across exec under the same number, so the number is all the
    // new program needs. Its main finds the variable and runs recording_victim() in place of the
    // tests.
    setenv(kVictimEnv, std::to_string(report[1]).c_str(), 1);
    execl("/proc/self/exe", "desk_tests", nullptr);
    // Reached only if exec fails; _exit leaves out the exit handlers and buffered output copied
    // from the parent.
    _exit(127);
  }
  // With the parent's copy closed, the read below ends at once if the child dies without
  // reporting; otherwise it would block for good.
  close(report[1]);
  int ffmpeg = 0;
  const bool reported = read(report[0], &ffmpeg, sizeof ffmpeg) == static_cast<ssize_t>(sizeof ffmpeg);
  close(report[0]);
  if (!reported) {
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    FAIL() << "the recording program never reported its ffmpeg";
  }
  // A reported pid of 0 means that no recording came about, and it fails here too.
  ASSERT_TRUE(alive(ffmpeg)) << "no ffmpeg recording";
  // SIGKILL cannot be caught, so the program gets no chance to stop ffmpeg itself.
  kill(program, SIGKILL);
  waitpid(program, nullptr, 0);
  // ffmpeg hears of it and ends, however loaded the machine: waited for, with
  // a generous limit.
  EXPECT_TRUE(wait_until([&] { return !alive(ffmpeg); }, 20000)) << "ffmpeg outlived the program by 20 s";
  if (alive(ffmpeg)) kill(ffmpeg, SIGKILL);
}

}  // namespace

// Runs on the second thread of the program started by the test above. Whatever goes wrong on the
// way, it still reports, with 0 as the pid, so the reader is not left waiting.
void recording_victim(int report_fd) {
  auto mons = monitors();
  int pid = 0;
  if (mons.size() == 2) {
    const std::string screen = std::to_string(mons[1].id);
    page_call("screen_recording_panel_" + screen, "screen_recording_panel_loaded_event");
    auto args = region(screen, 0, 0, 640, 480);
    args["clarity"] = "720P";
    args["format"] = "MP4";
    page_call("screen_recording_panel_" + screen, "start_screen_recording_event", args);
    if (wait_until([] { return holds_recorder(); }, 10000)) pid = recorder_ffmpeg();
  }
  (void)!write(report_fd, &pid, sizeof pid);
  close(report_fd);
  // pause() returns after a handled signal, hence the loop. Returning would let main shut the
  // application down in an orderly way, which is not the case under test.
  for (;;) pause();  // until killed
}

}  // namespace desk
