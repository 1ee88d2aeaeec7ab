// Recording on the X display of $DISPLAY (a 1920×1080 screen showing a moving
// picture), in one run:
//  - SECONDS of the whole screen at 1080P through our recorder and through the
//    bare ffmpeg command with the same arguments: frames written, frames
//    duplicated and dropped (ffmpeg's own count), and CPU time (ffmpeg's, plus
//    this program's for our recorder) over the recording;
//  - stop → the finished recording (what `video_crop_data` reports), split
//    into the fixed waits of the stop and the finishing work;
//  - an MP4 clip of SECONDS and a GIF clip of SECONDS from the recording,
//    against byzanz-record making a GIF of the same screen for as long.
//
//   recording_bench OUT_DIR [SECONDS] [ROUNDS]
//
// RECORDING_BENCH_INPUT picks where the screen comes from: x11grab (the
// default, the test backend on $DISPLAY), "stream" (the test backend's screen
// stream, raw frames over the socket) or "portal" (the GTK backend on a
// Wayland desk: the ScreenCast portal and PipeWire, as the program records
// there). With "portal", RECORDING_BENCH_TOKEN is the restore token kept for
// every monitor before the first start (one the desktop knows: no dialog).
// RECORDING_BENCH_WATCH="name:pid,…" adds the CPU those processes spent over
// each of our recordings (the X server, the compositor, PipeWire).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "framework/backend.h"
#include "framework/headless.h"
#include "framework/monitors.h"
#include "framework/log.h"
#include "lib/lib.h"
#include "utils/recording/crop.h"
#include "utils/recording/ffmpeg.h"
#include "utils/recording/recording.h"
#include "utils/store.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
namespace rec = vr_screenshot_lib::utils::recording;
using bench::Clock;
using bench::elapsed_ms;

const long kTicks = sysconf(_SC_CLK_TCK);

// CPU seconds the process has used so far.
double process_cpu(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  auto close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) / kTicks;
}

double self_cpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// The processes of RECORDING_BENCH_WATCH, by name.
std::vector<std::pair<std::string, int>> watched() {
  std::vector<std::pair<std::string, int>> out;
  const char* list = std::getenv("RECORDING_BENCH_WATCH");
  std::istringstream in(list ? list : "");
  for (std::string item; std::getline(in, item, ',');) {
    const auto colon = item.rfind(':');
    if (colon == std::string::npos) continue;
    out.emplace_back(item.substr(0, colon), std::atoi(item.c_str() + colon + 1));
  }
  return out;
}

struct Counts {
  long frames = -1, dup = 0, drop = 0;
};
// The last progress figures ffmpeg printed.
Counts progress_of(const std::string& err) {
  Counts c;
  std::smatch m;
  std::string::const_iterator from = err.begin();
  static const std::regex frame(R"(frame=\s*(\d+))"), dup(R"(dup=(\d+))"), drop(R"(drop=(\d+))");
  for (std::sregex_iterator it(err.begin(), err.end(), frame), end; it != end; ++it) c.frames = std::stol((*it)[1]);
  for (std::sregex_iterator it(err.begin(), err.end(), dup), end; it != end; ++it) c.dup = std::stol((*it)[1]);
  for (std::sregex_iterator it(err.begin(), err.end(), drop), end; it != end; ++it) c.drop = std::stol((*it)[1]);
  (void)from;
  return c;
}

// The finishing runs of ffmpeg the wrapper noted: what each was and when.
struct Call {
  std::string kind;
  double start = 0, end = 0;
};
std::vector<Call> calls_in(const fs::path& file) {
  std::vector<Call> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    Call c;
    std::istringstream words(line);
    words >> c.start >> c.end;
    c.kind = line.find("concat") != std::string::npos          ? "concat"
             : line.find("-hide_banner") != std::string::npos   ? "probe"
             : line.find("cover_") != std::string::npos         ? "covers"
             : line.find("-vframes") != std::string::npos       ? "thumbnail"
             : line.find("keyint=30") != std::string::npos      ? "trim"
             : line.find("-to") != std::string::npos            ? "clip"
                                                                : "other";
    out.push_back(c);
  }
  return out;
}

// Waits for the process (not our child) to end; the wall-clock moment it did.
double wait_for_end(int pid) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    (void)poll(&p, 1, 30000);
    close(fd);
  } else {
    while (kill(pid, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return rec::wall_clock_seconds();
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct Capture {
  Counts counts;
  double cpu = 0;  // seconds over the recording
};

// The bare command: ffmpeg with the recorder's arguments, "q" after `seconds`.
Capture bare_ffmpeg(const std::vector<std::string>& args, double seconds, const fs::path& err_file) {
  int in[2];
  if (pipe(in) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  std::string exe = "ffmpeg";
  argv.push_back(exe.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, "ffmpeg", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  if (rc != 0) return {};
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  Capture c;
  c.cpu = process_cpu(pid);
  (void)!write(in[1], "q\n", 2);
  close(in[1]);
  waitpid(pid, nullptr, 0);
  c.counts = progress_of(read_all(err_file));
  return c;
}

std::string fmt(double v, int decimals = 2) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

double media_seconds(const fs::path& f) {
  FILE* p = popen(("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + f.string() + "'").c_str(), "r");
  if (!p) return -1;
  char b[64] = {0};
  (void)!fgets(b, sizeof b, p);
  pclose(p);
  return std::atof(b);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: recording_bench OUT_DIR [SECONDS] [ROUNDS]\n");
    return 2;
  }
  const fs::path out = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 10;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 2;
  // The table on standard output; the application's own log lines to a file.
  FILE* table = fdopen(dup(1), "w");
  const int log_fd = open((out / "recording_bench_app.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(log_fd, 1);
  close(log_fd);
  const fs::path root = out / "recording_app";
  fs::remove_all(root);
  fw::AppPaths paths{root / "data", root / "data", root / "data/logs", root / "tmp", root / "res"};

  // ffmpeg behind a wrapper that keeps its report, for its frame counts.
  const fs::path sidecars = root / "data" / "Sidecars";
  fs::create_directories(sidecars);
  const fs::path ours_err = out / "ours.err";
  // Every other run is noted with its start and end on the wall clock, for
  // the split of the stop and of the clips.
  const fs::path calls = out / "ffmpeg_calls";
  std::ofstream(sidecars / "ffmpeg") << "#!/bin/sh\ncase \"$*\" in *x11grab*|*rawvideo*) exec ffmpeg \"$@\" 2>>'"
                                     << ours_err.string() << "' ;; esac\ns=$(date +%s.%N)\nffmpeg \"$@\"\nrc=$?\n"
                                     << "echo \"$s $(date +%s.%N) $*\" >>'" << calls.string() << "'\nexit $rc\n";
  fs::permissions(sidecars / "ffmpeg", fs::perms::owner_all);

  // RECORDING_BENCH_INPUT=stream: the screen comes through a screen stream
  // (as on a Wayland session), here the test backend's, in place of x11grab;
  // =portal: the desktop's, through the GTK backend.
  const char* input_kind = std::getenv("RECORDING_BENCH_INPUT");
  const std::string kind = input_kind ? input_kind : "";
  const bool through_stream = kind == "stream", through_portal = kind == "portal";
  fw::HeadlessBackend* headless = nullptr;
  vr_screenshot_lib::RunOptions opts;
  if (through_portal) {
    opts.backend = fw::make_gtk_backend();
  } else {
    auto backend = std::make_unique<fw::HeadlessBackend>();
    headless = backend.get();
    opts.backend = std::move(backend);
  }
  opts.paths = paths;
  opts.single_instance = false;
  auto built = vr_screenshot_lib::build_app(std::move(opts));
  if (!built) {
    std::fprintf(stderr, "cannot build the application: %s\n", built.error().c_str());
    return 1;
  }
  auto app = std::move(*built);
  if (headless) {
    fw::Monitor screen;
    screen.id = 1;
    screen.width = 1920;
    screen.height = 1080;
    screen.is_primary = true;
    headless->set_monitors({screen});
    if (through_stream) headless->script_screen_stream(fw::HeadlessBackend::StreamAnswer::Granted);
  }
  const auto watch = watched();

  int status = 0;
  app->post([&] {
    std::thread([&] {
      const rec::RecordingRegion whole{0, 0, 1920, 1080};
      const auto profile = rec::ffmpeg::capture_profile(*app);
      if (const char* token = std::getenv("RECORDING_BENCH_TOKEN"); token && *token) {
        // The token under every monitor's key, as a past recording left it.
        auto monitors = fw::current_monitors(*app);
        fw::Json tokens = fw::Json::object();
        for (const auto& m : monitors ? *monitors : std::vector<fw::Monitor>{})
          tokens[m.name.empty() ? "monitor-" + std::to_string(m.id) : m.name] = token;
        vr_screenshot_lib::utils::store::set_store_value(*app, rec::ffmpeg::kStreamTokensKey, tokens);
      }
      // The bare command's input. A screen stream is opened for each of its
      // runs and closed before our recorder opens its own: two casts at once
      // would each cost the compositor and this process.
      std::shared_ptr<void> source;
      auto open_bare = [&]() -> fw::Result<std::vector<std::string>> {
        if (!profile->open_input) return profile->input_arguments(*app, 0);
        auto opened = profile->open_input(*app, 0);
        if (!opened) return fw::Error{opened.error()};
        source = opened->source;
        return opened->args;
      };
      auto input = open_bare();
      if (!input) {
        std::fprintf(stderr, "no capture input: %s\n", input.error().c_str());
        status = 1;
        app->post([&] { app->request_exit(1); });
        return;
      }
      // Both get "q" once SECONDS have passed.
      const double ffmpeg_seconds = seconds;
      std::fprintf(table, "\n## Recording %s s of 1920x1080 at 30 fps (%s, 1080P, %d rounds)\n\n", fmt(seconds, 0).c_str(),
                  profile->name.c_str(), rounds);
      std::fprintf(table, "| run | frames | dup | drop | CPU s | stop → result s | record.mp4 s |\n|---|---|---|---|---|---|---|\n");
      std::string splits;
      std::vector<double> ours_cpu, bare_cpu, stops;
      fs::path last_work;
      std::string others;
      for (int round = 0; round < rounds; ++round) {
        if (round > 0 && profile->open_input) {
          input = open_bare();
          if (!input) {
            std::fprintf(stderr, "no capture input: %s\n", input.error().c_str());
            status = 1;
            break;
          }
        }
        const fs::path bare_out = out / "bare.mp4";
        const double self_bare0 = self_cpu();
        auto bare = bare_ffmpeg(rec::capture_arguments(*input, whole, "1080P", bare_out.string()), ffmpeg_seconds,
                                out / "bare.err");
        // What serving the bare command's stream cost this process.
        if (profile->open_input) bare.cpu += self_cpu() - self_bare0;
        source.reset();
        bare_cpu.push_back(bare.cpu);
        std::fprintf(table, "| bare ffmpeg | %ld | %ld | %ld | %s | — | — |\n", bare.counts.frames, bare.counts.dup,
                    bare.counts.drop, fmt(bare.cpu).c_str());

        const fs::path work = root / "data" / "ScreenRecordings" / std::to_string(1700000000000 + round);
        fs::create_directories(work);
        fs::remove(ours_err);
        std::vector<double> watch0;
        for (const auto& [name, pid] : watch) watch0.push_back(process_cpu(pid));
        const double self0 = self_cpu();
        auto r = rec::ScreenRecorder::start(*app, 0, whole, work.string(), "1080P", "MP4");
        if (!r) {
          std::fprintf(stderr, "cannot record: %s\n", r.error().c_str());
          status = 1;
          break;
        }
        const int pid = r->process_id();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        // CPU up to the stop, as the bare command's is up to its "q".
        const double ffmpeg_cpu = process_cpu(pid), self_at_stop = self_cpu();
        std::string other = "| " + std::to_string(round + 1);
        for (std::size_t k = 0; k < watch.size(); ++k)
          other += " | " + fmt(process_cpu(watch[k].second) - watch0[k]);
        others += other + " |\n";
        fs::remove(calls);
        const double stop_wall = rec::wall_clock_seconds();
        const auto stop_at = Clock::now();
        double exit_wall = 0;
        std::thread watcher([&] { exit_wall = wait_for_end(pid); });
        auto finished = r->stop();
        const double stop_s = elapsed_ms(stop_at) / 1000;
        const double done_wall = rec::wall_clock_seconds();
        watcher.join();
        if (!finished) {
          std::fprintf(stderr, "the stop failed: %s\n", finished.error().c_str());
          status = 1;
          break;
        }
        const double cpu = ffmpeg_cpu + (self_at_stop - self0);
        ours_cpu.push_back(cpu);
        auto counts = progress_of(read_all(ours_err));
        std::fprintf(table, "| our recorder | %ld | %ld | %ld | %s (ffmpeg %s + ours %s) | %s | %s |\n",
                    counts.frames, counts.dup, counts.drop, fmt(cpu).c_str(), fmt(ffmpeg_cpu).c_str(),
                    fmt(self_at_stop - self0, 3).c_str(), fmt(stop_s).c_str(), fmt(finished->duration).c_str());
        // Where the stop's time went: "q" and ffmpeg's exit, the files
        // between the runs, then each finishing run of ffmpeg.
        std::string split = "| " + std::to_string(round + 1) + " | " + fmt(exit_wall - stop_wall);
        // Runs of one kind side by side (the covers) count from the first
        // one's start to the last one's end.
        std::map<std::string, std::pair<double, double>> spans;
        for (const auto& c : calls_in(calls)) {
          auto [it, fresh] = spans.try_emplace(c.kind, c.start, c.end);
          if (!fresh) it->second = {std::min(it->second.first, c.start), std::max(it->second.second, c.end)};
        }
        double between = done_wall - exit_wall;
        for (const char* k : {"concat", "probe", "trim", "covers"}) {
          auto it = spans.find(k);
          if (it == spans.end()) {
            split += " | —";
            continue;
          }
          const double span = it->second.second - it->second.first;
          between -= span;
          split += " | " + fmt(span);
        }
        splits += split + " | " + fmt(between) + " | " + fmt(stop_s) + " |\n";
        stops.push_back(stop_s);
        last_work = work;
      }
      if (!watch.empty()) {
        std::string head = "| round", rule = "|---";
        for (const auto& [name, pid] : watch) {
          head += " | " + name + " CPU s";
          rule += "|---";
        }
        std::fprintf(table, "\nBeside our recorder, over its %s s:\n\n%s |\n%s|\n%s", fmt(seconds, 0).c_str(),
                     head.c_str(), rule.c_str(), others.c_str());
      }
      std::fprintf(table, "\nThe stop, split (s):\n\n| round | \"q\" → ffmpeg ended | concat | probes | trim | covers | "
                          "files and the rest | total |\n|---|---|---|---|---|---|---|---|\n%s", splits.c_str());
      if (status == 0 && !ours_cpu.empty()) {
        const double o = bench::median(ours_cpu), b = bench::median(bare_cpu);
        std::fprintf(table, "\nCPU, medians: ours %s s, bare %s s: ours over bare %+.1f %%\n", fmt(o).c_str(), fmt(b).c_str(),
                    (o / b - 1) * 100);
        std::fprintf(table, "Stop → result, median: %s s\n", fmt(bench::median(stops)).c_str());
      }
      // RECORDING_BENCH_CLIPS=0: the recordings alone (the clips work on the
      // finished file, whatever the screen came through).
      const char* clips_wanted = std::getenv("RECORDING_BENCH_CLIPS");
      if (status == 0 && !ours_cpu.empty() && !(clips_wanted && std::string(clips_wanted) == "0")) {

        std::fprintf(table, "\n## Clips of %s s from record.mp4\n\n| clip | wall s | × its length | of which ffmpeg s | size KiB |\n|---|---|---|---|---|\n",
                    fmt(seconds, 0).c_str());
        // Two copies of the finished recording, one per clip.
        const fs::path a = last_work.parent_path() / "1700000000100", g = last_work.parent_path() / "1700000000101";
        for (const auto& dir : {a, g}) {
          fs::create_directories(dir);
          fs::copy_file(last_work / "record.mp4", dir / "record.mp4", fs::copy_options::overwrite_existing);
        }
        const float end = static_cast<float>(std::min(seconds, media_seconds(a / "record.mp4")));
        for (auto [dir, format] : {std::pair{a, "MP4"}, {g, "GIF"}}) {
          fs::remove(calls);
          const auto t = Clock::now();
          auto clip = rec::crop::crop_video(*app, dir, format, false, 0, end);
          const double s = elapsed_ms(t) / 1000;
          if (!clip) {
            std::fprintf(stderr, "no %s clip: %s\n", format, clip.error().c_str());
            status = 1;
            continue;
          }
          double run_s = 0;
          for (const auto& c : calls_in(calls)) run_s += c.end - c.start;
          std::fprintf(table, "| our %s | %s | %s | %s | %ju |\n", format, fmt(s).c_str(), fmt(s / end).c_str(),
                      fmt(run_s).c_str(), static_cast<std::uintmax_t>(fs::file_size(*clip) / 1024));
        }
        // The GIF peer records the screen itself: its time past the recording.
        const fs::path peer = out / "byzanz.gif";
        const auto t = Clock::now();
        const bool ok = bench::run_program({"byzanz-record", "-d", fmt(seconds, 0), "-x", "0", "-y", "0", "-w", "1920",
                                            "-h", "1080", peer.string()},
                                           {0}, true);
        const double s = elapsed_ms(t) / 1000 - seconds;
        if (ok && fs::exists(peer))
          std::fprintf(table, "| byzanz-record GIF (time after its %s s of recording) | %s | %s | — | %ju |\n",
                      fmt(seconds, 0).c_str(), fmt(s).c_str(), fmt(s / seconds).c_str(),
                      static_cast<std::uintmax_t>(fs::file_size(peer) / 1024));
        else
          std::fprintf(table, "| byzanz-record GIF | failed | | | |\n");
      }
      std::fflush(table);
      app->post([&] { app->request_exit(status); });
    }).detach();
  });
  app->run(vr_screenshot_lib::handle_run_event);
  return status;
}
