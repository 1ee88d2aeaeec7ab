// The recorder's control of ffmpeg, against a stand-in whose answers to "q"
// and SIGTERM each case picks, and the child process underneath.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "framework/log.h"
#include "framework/store.h"
#include "recording_fixture.h"
#include "utils/recording/child_process.h"
#include "utils/recording/recording.h"

namespace {
namespace rec = vr_screenshot_lib::utils::recording;
namespace fixture = tovik_test::recording;
using fixture::Fake;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One headless run with the stand-in installed; the body gets the work folder.
struct RecorderRun {
  fs::path root = tovik_test::make_temp_dir("recorder");
  fs::path work = root / "data" / "ScreenRecordings" / "1700000000000";
  std::string log;

  void operator()(Fake mode, const std::function<void(fw::App&)>& body) {
    fw::log::reset_for_tests();
    fixture::install_fake_ffmpeg(root, mode);
    fs::create_directories(work);
    {
      tovik_test::HeadlessRun run(root);
      ASSERT_TRUE(run.app);
      fixture::ffmpeg::set_capture_profile(*run.app, fixture::fake_profile());
      run.run([&](fw::App& app, fw::HeadlessBackend&) { body(app); });
    }
    fw::Store::close_all_for_tests();
    log = tovik_test::read_file(root / "data" / "logs" / "TovikAI截图.log");
  }
  rec::ScreenRecorder start(fw::App& app) {
    auto r = rec::ScreenRecorder::start(app, 0, {0, 0, 64, 48}, work.string(), "720P", "GIF");
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return std::move(*r);
  }
  // Starts a recording and waits until the stand-in is up: it has made its
  // first segment.
  rec::ScreenRecorder start_running(fw::App& app) {
    auto r = start(app);
    for (int i = 0; i < 200 && !fs::exists(work / "segment_000.mp4"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return r;
  }
  bool logged(const std::string& text) const { return log.find(text) != std::string::npos; }
};

// One way a recording ends against one stand-in.
struct EndCase {
  const char* name;
  Fake mode;
  const char* line;     // what the log says of the end
  double min_s, max_s;  // how long the end takes
};

std::string case_name(const testing::TestParamInfo<EndCase>& i) { return i.param.name; }

class CancelTable : public testing::TestWithParam<EndCase> {};

// Nothing of a cancelled recording is kept, so ffmpeg is killed at once,
// whatever it would make of "q" or SIGTERM.
TEST_P(CancelTable, KillsFfmpegAtOnceAndDeletesTheSegments) {
  const auto c = GetParam();
  RecorderRun run;
  int pid = 0;
  double took = 0;
  run(c.mode, [&](fw::App& app) {
    // The stand-in is up before it is cancelled.
    auto r = run.start_running(app);
    pid = r.process_id();
    ASSERT_GT(pid, 0);
    if (c.mode == Fake::Gone)
      for (int i = 0; i < 200 && fixture::alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ofstream(run.work / "notes.txt") << "kept";
    const auto t0 = Clock::now();
    EXPECT_TRUE(r.cancel());
    took = seconds_since(t0);
    EXPECT_FALSE(fixture::alive(pid));
  });
  EXPECT_TRUE(run.logged(c.line)) << run.log;
  EXPECT_GE(took, c.min_s);
  EXPECT_LE(took, c.max_s);
  EXPECT_EQ(fixture::names_in(run.work), std::vector<std::string>{"notes.txt"});
  EXPECT_TRUE(run.logged("Successfully deleted recording segment files"));
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, CancelTable,
    testing::Values(
        EndCase{"CleanExit", Fake::Clean, "[INFO] FFmpeg process ended for the cancel with status: signal: 9 (SIGKILL)", 0, 1},
        EndCase{"QuitIgnored", Fake::IgnoresQuit,
                "[INFO] FFmpeg process ended for the cancel with status: signal: 9 (SIGKILL)", 0, 1},
        EndCase{"TermIgnored", Fake::IgnoresTerm,
                "[INFO] FFmpeg process ended for the cancel with status: signal: 9 (SIGKILL)", 0, 1},
        EndCase{"AlreadyGone", Fake::Gone, "[INFO] FFmpeg process ended for the cancel with status: exit status: 0", 0, 1}),
    case_name);

// A cancel while a pause is still ending its segment (this ffmpeg ignores
// "q" and SIGTERM: the pause would take three seconds and a kill) ends that
// one at once too.
TEST(Recorder, CancelWhilePausedEndsThePausedSegmentAtOnceAndLeavesOtherFiles) {
  RecorderRun run;
  double took = 0;
  int pid = 0;
  run(Fake::IgnoresTerm, [&](fw::App& app) {
    auto r = run.start_running(app);
    pid = r.process_id();
    ASSERT_TRUE(r.pause());
    EXPECT_TRUE(r.is_paused());
    EXPECT_TRUE(r.pause());  // a second pause changes nothing
    std::ofstream(run.work / "segment_abc.mp4") << "also a segment by its name";
    std::ofstream(run.work / "record.mp4") << "not a segment";
    const auto t0 = Clock::now();
    EXPECT_TRUE(r.cancel());
    took = seconds_since(t0);
    EXPECT_FALSE(fixture::alive(pid));
  });
  EXPECT_LT(took, 1.0);
  EXPECT_TRUE(run.logged("[WARN] FFmpeg process cleanup completed with warning: Unknown error")) << run.log;
  EXPECT_EQ(fixture::names_in(run.work), std::vector<std::string>{"record.mp4"});
}

TEST(Recorder, ResumeWritesTheSegmentAfterTheHighestOnDisk) {
  RecorderRun run;
  run(Fake::Clean, [&](fw::App& app) {
    auto r = run.start(app);
    // The first ffmpeg has said it started before the next one can: the fake
    // ffmpegs note their calls as they start, in whatever order they run.
    ASSERT_EQ(fixture::fake_calls_at_least(run.root, 1).size(), 1u);
    for (const char* n : {"segment_001.mp4", "segment_002.mp4", "segment_003.mp4", "segment_abc.mp4", "segment_.mp4"})
      std::ofstream(run.work / n) << "x";
    ASSERT_TRUE(r.pause());
    EXPECT_EQ(r.segment_index(), 3u);
    EXPECT_TRUE(r.resume());
    EXPECT_FALSE(r.is_paused());
    const int running = r.process_id();
    EXPECT_TRUE(r.resume());  // already recording: nothing new starts
    EXPECT_EQ(r.process_id(), running);
    auto calls = fixture::fake_calls_at_least(run.root, 2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].args.back(), (run.work / "segment_004.mp4").string());
    // A resume that cannot start ffmpeg still uses up its number.
    ASSERT_TRUE(r.pause());
    fs::permissions(fixture::sidecars(run.root) / "ffmpeg", fs::perms::owner_read);
    auto failed = r.resume();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Permission denied");
    EXPECT_TRUE(r.is_paused());
    fs::permissions(fixture::sidecars(run.root) / "ffmpeg", fs::perms::owner_all);
    EXPECT_TRUE(r.resume());
    EXPECT_EQ(fixture::fake_calls_at_least(run.root, 3).back().args.back(), (run.work / "segment_006.mp4").string());
    EXPECT_TRUE(r.cancel());
  });
  EXPECT_TRUE(run.logged("Updated last segment index to: 3"));
}

class StopTable : public testing::TestWithParam<EndCase> {};

// The stop waits on ffmpeg's exit, not on the clock: a quitting ffmpeg is
// done with as soon as it has ended, one that does not quit is ended by force
// once the wait has run out.
TEST_P(StopTable, QuitsAtOnceAndWaitsOnlyForTheExit) {
  const auto c = GetParam();
  RecorderRun run;
  int pid = 0;
  double took = 0;
  run(c.mode, [&](fw::App& app) {
    auto r = run.start_running(app);
    pid = r.process_id();
    ASSERT_GT(pid, 0);
    // The finishing runs after the capture behave.
    fixture::set_fake_mode(run.root, Fake::Clean);
    const auto t0 = Clock::now();
    auto out = r.stop();
    took = seconds_since(t0);
    ASSERT_TRUE(out) << out.error();
    EXPECT_FALSE(fixture::alive(pid));
    EXPECT_EQ(r.process_id(), 0);
  });
  EXPECT_TRUE(run.logged(c.line)) << run.log;
  EXPECT_TRUE(run.logged("[录屏] 需要裁剪尾部长度: "));
  EXPECT_GE(took, c.min_s);
  EXPECT_LE(took, c.max_s);
  EXPECT_EQ(fixture::names_in(run.work), std::vector<std::string>{"record.mp4"});
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, StopTable,
    testing::Values(EndCase{"CleanExit", Fake::Clean, "[INFO] [录屏] FFmpeg进程正常完成", 0, 2},
                    EndCase{"Exit187", Fake::Exit187, "[INFO] [录屏] FFmpeg进程正常完成", 0, 2},
                    // Three seconds' wait, then SIGTERM, which ends it.
                    EndCase{"QuitIgnored", Fake::IgnoresQuit, "[WARN] [录屏] FFmpeg进程超时，强制终止", 2.9, 6},
                    // And a second's grace before SIGKILL.
                    EndCase{"TermIgnored", Fake::IgnoresTerm, "[WARN] [录屏] FFmpeg进程超时，强制终止", 3.9, 7}),
    case_name);

// "q" drops the frames ffmpeg has taken but not yet handed to its encoder:
// a stop or a pause waits until those taken before it are in, and says when
// ffmpeg could not catch up.
TEST(Recorder, StopAndPauseWaitForTheEncoderToCatchUp) {
  struct Case {
    const char* what;
    Fake mode;
    bool by_pause;
    bool caught_up;
  } cases[] = {
      {"stop, ffmpeg at half speed", Fake::Lagging, false, true},
      {"pause, ffmpeg at half speed", Fake::Lagging, true, true},
      {"stop, ffmpeg stuck", Fake::Stalled, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecorderRun run;
    double moment = 0;
    run(c.mode, [&](fw::App& app) {
      auto r = run.start_running(app);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      moment = rec::wall_clock_seconds();
      if (c.by_pause) {
        const auto t0 = Clock::now();
        ASSERT_TRUE(r.pause());
        EXPECT_LT(seconds_since(t0), 0.5) << "the pause is answered at once";
      } else {
        r.mark_stop_requested(moment);
      }
      ASSERT_TRUE(r.stop());
    });
    auto fed = fixture::fed_until_at_quit(run.root);
    ASSERT_TRUE(fed) << "the stand-in never read q";
    if (c.caught_up) {
      EXPECT_GE(*fed, moment);
      EXPECT_LT(*fed, moment + 0.5);
    } else {
      EXPECT_TRUE(run.logged("[WARN] [录屏] FFmpeg未能及时编码，片段结尾缺少 ")) << run.log;
    }
  }
}

// A pause whose ffmpeg does not quit ends it with SIGTERM, which still lets
// ffmpeg finish its file, before it would kill it.
TEST(Recorder, APauseThatTimesOutTerminatesBeforeItKills) {
  RecorderRun run;
  run(Fake::IgnoresQuit, [&](fw::App& app) {
    auto r = run.start_running(app);
    ASSERT_TRUE(r.pause());
    fixture::set_fake_mode(run.root, Fake::Clean);
    ASSERT_TRUE(r.stop());
  });
  EXPECT_TRUE(run.logged("[WARN] FFmpeg process timeout when pausing, forcing termination")) << run.log;
  EXPECT_TRUE(run.logged("[INFO] FFmpeg process paused with status: signal: 15 (SIGTERM)")) << run.log;
}

TEST(Recorder, StopWhilePausedSkipsTheQuitAndTheTail) {
  RecorderRun run;
  run(Fake::Clean, [&](fw::App& app) {
    auto r = run.start_running(app);
    ASSERT_TRUE(r.pause());
    r.set_start_offset(3);
    auto out = r.stop();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->format, "GIF");
    EXPECT_EQ(out->output_dir, run.work.string());
  });
  EXPECT_TRUE(run.logged("[录屏] 录制处于暂停状态，跳过尾部裁剪"));
  // The one segment ends where the pause was.
  EXPECT_TRUE(run.logged("[录屏] 找到 1 个视频片段文件"));
  EXPECT_NE(tovik_test::read_file(fixture::sidecars(run.root) / "concat_list").find("\noutpoint "), std::string::npos);
  EXPECT_TRUE(run.logged("需要裁剪开头: 从 3 秒开始"));
}

TEST(Recorder, StopJoinsTheSegmentsOnDiskInRecordingOrder) {
  RecorderRun run;
  run(Fake::Clean, [&](fw::App& app) {
    auto r = run.start(app);
    ASSERT_TRUE(r.pause());
    // segment_001 is missing, as after a resume that could not start ffmpeg.
    std::ofstream(run.work / "segment_002.mp4") << "the third stretch";
    auto out = r.stop();
    ASSERT_TRUE(out) << out.error();
  });
  const std::string dir = fs::canonical(run.work).string();
  // The paused segment ends where the pause was: its outpoint follows it.
  const std::string list = tovik_test::read_file(fixture::sidecars(run.root) / "concat_list");
  const std::string first = "file '" + dir + "/segment_000.mp4'\noutpoint ";
  ASSERT_EQ(list.rfind(first, 0), 0u) << list;
  const auto second = list.find('\n', first.size());
  EXPECT_EQ(list.substr(second + 1), "file '" + dir + "/segment_002.mp4'\n");
  EXPECT_TRUE(run.logged("[录屏] 找到 2 个视频片段文件"));
  // The stand-in reports no length, so there is nothing to take covers from.
  EXPECT_EQ(fixture::names_in(run.work), std::vector<std::string>{"record.mp4"});
}

TEST(Recorder, StopWithoutSegmentsFailsAndDeletesNothing) {
  RecorderRun run;
  run(Fake::Clean, [&](fw::App& app) {
    auto r = run.start_running(app);
    ASSERT_TRUE(r.pause());
    fs::remove(run.work / "segment_000.mp4");
    std::ofstream(run.work / "segment_abc.mp4") << "no number";
    auto out = r.stop();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "Recording failed: no segment files found");
  });
  EXPECT_EQ(fixture::names_in(run.work), std::vector<std::string>{"segment_abc.mp4"});
}

TEST(ChildProcess, OutlivesTheThreadThatAskedForItAndDiesWithItsProgram) {
  // Forked on behalf of a thread that ends at once: the death signal follows
  // the forking thread, so a child forked there would be killed right away.
  int child_pid = 0;
  std::optional<rec::ChildProcess> kept;
  std::thread([&] {
    auto c = rec::ChildProcess::spawn({"sleep", {"30"}});
    ASSERT_TRUE(c) << c.error();
    child_pid = c->id();
    kept.emplace(std::move(*c));
  }).join();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(fixture::alive(child_pid));
  EXPECT_TRUE(kept->signal(SIGKILL));
  auto st = kept->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text(), "signal: 9 (SIGKILL)");
  EXPECT_TRUE(kept->signal(SIGKILL));  // reaped: left alone

  // A program killed outright takes its child with it. The program is this
  // test binary started afresh (a forked copy has no forking thread).
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t program = fork();
  if (program == 0) {
    close(report[0]);
    setenv("TOVIK_KILL_HOST_FD", std::to_string(report[1]).c_str(), 1);
    execl("/proc/self/exe", "core_tests", "--gtest_filter=ChildProcess.HostForTheKillTest", nullptr);
    _exit(127);
  }
  close(report[1]);
  int grandchild = 0;
  ASSERT_EQ(read(report[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  close(report[0]);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(fixture::alive(grandchild));
  kill(program, SIGKILL);
  waitpid(program, nullptr, 0);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !fixture::alive(grandchild);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the child outlived its program";
}

// The program of the test above; does nothing when run on its own.
TEST(ChildProcess, HostForTheKillTest) {
  const char* fd = std::getenv("TOVIK_KILL_HOST_FD");
  if (!fd) GTEST_SKIP() << "only run by OutlivesTheThreadThatAskedForItAndDiesWithItsProgram";
  int pid = 0;
  std::thread([&] {
    auto c = rec::ChildProcess::spawn({"sleep", {"30"}});
    if (c) {
      pid = c->id();
      std::optional<rec::ChildProcess> leaked(std::move(*c));
      new std::optional<rec::ChildProcess>(std::move(leaked));
    }
  }).join();
  (void)!write(std::atoi(fd), &pid, sizeof pid);
  pause();
}

TEST(ChildProcess, OneShotRunsCaptureOutputAndReportFailuresAsText) {
  auto ok = rec::run_to_end("sh", {"-c", "echo out; echo err >&2; read x || echo no-input; exit 3"}, true, true);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->out, "out\nno-input\n");  // standard input is /dev/null
  EXPECT_EQ(ok->err, "err\n");
  EXPECT_EQ(ok->status.text(), "exit status: 3");
  auto missing = rec::run_to_end("/nonexistent/ffmpeg", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto not_on_path = rec::run_to_end("no-such-program-here", {});
  ASSERT_FALSE(not_on_path);
  EXPECT_EQ(not_on_path.error(), "No such file or directory");

  // A write to a child that has gone is an error, never SIGPIPE.
  auto c = rec::ChildProcess::spawn({"true", {}, rec::Stdio::Pipe});
  ASSERT_TRUE(c);
  auto in = c->take_stdin();
  ASSERT_TRUE(c->wait());
  bool broken = false;
  auto w = rec::write_all(in.get(), "q\n", &broken);
  EXPECT_FALSE(w);
  EXPECT_TRUE(broken);
  // Only the standard streams reach the child.
  auto fds = rec::run_to_end("sh", {"-c", "ls /proc/self/fd | wc -l"}, true);
  ASSERT_TRUE(fds);
  EXPECT_EQ(std::stoi(fds->out), 4);  // 0, 1, 2 and the one ls reads
}

}  // namespace
