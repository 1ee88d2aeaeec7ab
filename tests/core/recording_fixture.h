#pragma once
// What the recording tests share: a stand-in ffmpeg whose behaviour each test
// picks, capture profiles that need no screen, and waiting while the main
// queue runs.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/headless.h"
#include "test_app.h"
#include "utils/recording/ffmpeg.h"
#include "utils/store.h"

namespace tovik_test::recording {

namespace fs = std::filesystem;
namespace ffmpeg = vr_screenshot_lib::utils::recording::ffmpeg;

// How the stand-in ffmpeg behaves once it has created its output file (its
// last argument): how it answers "q" on its standard input, and SIGTERM.
enum class Fake {
  Clean,        // "q": ends with status 0
  Exit187,      // "q": ends with status 187
  IgnoresQuit,  // reads "q" and goes on until a signal ends it
  IgnoresTerm,  // as IgnoresQuit, and SIGTERM is ignored: only SIGKILL ends it
  Gone,         // ends at once
  Failing,      // ends at once with status 1, writing nothing
  Lagging,      // as Clean, but hands its encoder frames at half the rate it takes them
  Stalled,      // as Clean, but reports no progress after its first frame
  LateStart,    // as Clean, but its first frame comes a second after it starts
};

inline const char* mode_name(Fake f) {
  switch (f) {
    case Fake::Clean: return "clean";
    case Fake::Exit187: return "187";
    case Fake::IgnoresQuit: return "ignore-q";
    case Fake::IgnoresTerm: return "ignore-term";
    case Fake::Gone: return "gone";
    case Fake::Failing: return "failing";
    case Fake::Lagging: return "lagging";
    case Fake::Stalled: return "stalled";
    case Fake::LateStart: return "late";
  }
  return "clean";
}

inline fs::path sidecars(const fs::path& root) { return root / "data" / "Sidecars"; }

inline void set_fake_mode(const fs::path& root, Fake mode) {
  std::ofstream(sidecars(root) / "fake_mode") << mode_name(mode);
}

// Sidecars/ffmpeg, which ffmpeg_path() then answers. Every run appends its
// process id and arguments to Sidecars/fake_calls; a join of segments leaves
// its list in Sidecars/concat_list. A capture (the fake profile's input) tells
// its first frame's wall clock and then its progress every 0.1 s, as ffmpeg
// does; when it reads "q" it leaves the frames it had handed on by then in
// Sidecars/fed_at_quit and its first frame in Sidecars/first_frame.
inline void install_fake_ffmpeg(const fs::path& root, Fake mode = Fake::Clean) {
  fs::create_directories(sidecars(root));
  const fs::path exe = sidecars(root) / "ffmpeg";
  std::ofstream(exe) << R"sh(#!/bin/sh
here=$(dirname "$0")
echo "$$ $*" >> "$here/fake_calls"
[ "$1" = "-version" ] && exit 0
mode=$(cat "$here/fake_mode" 2>/dev/null || echo clean)
[ "$mode" = failing ] && exit 1
# The join's list of segments is gone once the join has run: keep a copy.
[ "$2 $3" = "-f concat" ] && cp "$7" "$here/concat_list"
for last; do :; done
case "$last" in */*) : > "$last" ;; esac
# A run reading a finished recording's length waits while Sidecars/hold_probe is there.
[ "$last" = -hide_banner ] && while [ -e "$here/hold_probe" ]; do sleep 0.02; done
capture=
case " $* " in *" -i screen "*)
  capture=1
  [ "$mode" = late ] && sleep 1
  t0=$(date +%s.%N)
  echo "$t0" > "$here/first.$$"
  echo "0" > "$here/fed.$$"
  echo "  Duration: N/A, start: $t0, bitrate: N/A" >&2
  rate=30; [ "$mode" = lagging ] && rate=15
  if [ "$mode" != stalled ]; then
    parent=$$
    ( while kill -0 $parent 2>/dev/null; do
        n=$(awk -v a="$(date +%s.%N)" -v b="$t0" -v r="$rate" 'BEGIN { printf "%d", (a - b) * r }')
        echo "$n" > "$here/fed.$$"
        printf 'frame=%5d fps= 30 q=28.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=1x    \r' "$n" >&2
        sleep 0.1
      done ) &
  fi ;;
esac
quit() {
  [ -n "$capture" ] && cp "$here/fed.$$" "$here/fed_at_quit" && cp "$here/first.$$" "$here/first_frame"
  rm -f "$here/fed.$$" "$here/first.$$"
  exit "$1"
}
case "$mode" in
  clean|lagging|stalled|late) read q; quit 0 ;;
  187) read q; quit 187 ;;
  ignore-q) while read q; do :; done; while :; do sleep 0.05; done ;;
  ignore-term) trap '' TERM; while read q; do :; done; while :; do sleep 0.05; done ;;
  gone) rm -f "$here/fed.$$" "$here/first.$$"; exit 0 ;;
esac
)sh";
  fs::permissions(exe, fs::perms::owner_all);
  set_fake_mode(root, mode);
}

// While held, the stand-in's runs that read the length of a recording being
// finished wait (its finishing waits with them).
inline void hold_probe(const fs::path& root, bool held) {
  if (held) std::ofstream(sidecars(root) / "hold_probe") << "";
  else fs::remove(sidecars(root) / "hold_probe");
}

// What a capture of the stand-in had handed on when it read "q": the wall
// clock its frames reached (first frame + frames / 30); nothing when it
// never read one.
inline std::optional<double> fed_until_at_quit(const fs::path& root) {
  std::ifstream fed(sidecars(root) / "fed_at_quit"), first(sidecars(root) / "first_frame");
  double frames = 0, start = 0;
  if (!(fed >> frames) || !(first >> start)) return std::nullopt;
  return start + frames / 30;
}

// Each run of the stand-in but its "-version" checks: its process id and its arguments.
struct FakeCall {
  int pid = 0;
  std::vector<std::string> args;
};
inline std::vector<FakeCall> fake_calls(const fs::path& root) {
  std::vector<FakeCall> out;
  std::ifstream in(sidecars(root) / "fake_calls");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    FakeCall c;
    words >> c.pid;
    for (std::string w; words >> w;) c.args.push_back(w);
    if (c.args != std::vector<std::string>{"-version"}) out.push_back(c);
  }
  return out;
}

// The runs once there are at least `n` (they note themselves as they start).
inline std::vector<FakeCall> fake_calls_at_least(const fs::path& root, std::size_t n) {
  auto calls = fake_calls(root);
  for (int i = 0; i < 300 && calls.size() < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    calls = fake_calls(root);
  }
  return calls;
}

// The whole of a file under /proc, or "" once its process has gone: a read
// after the process was reaped fails (ESRCH), which the stream throws.
inline std::string proc_file(const fs::path& file) {
  try {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  } catch (const std::exception&) {
    return "";
  }
}

// Still running (a zombie counts as gone).
inline bool alive(int pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  const std::string all = proc_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] != 'Z';
}

// The stand-ins of `root` still running, by process id (a zombie counts as
// gone), whether or not they have noted themselves yet.
inline std::vector<int> running_stand_ins(const fs::path& root) {
  std::vector<int> out;
  const std::string exe = (sidecars(root) / "ffmpeg").string();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = proc_file(e.path() / "cmdline");
    if (cmdline.find(exe) != std::string::npos && alive(std::stoi(name))) out.push_back(std::stoi(name));
  }
  return out;
}

// One screen whose input is whatever the arguments say; the stand-in ignores it.
inline ffmpeg::CaptureProfile fake_profile() {
  ffmpeg::CaptureProfile p;
  p.name = "fake";
  p.list_devices = [](fw::App& app) -> fw::Result<ffmpeg::FfmpegDevices> {
    auto m = fw::current_monitors(app);
    return ffmpeg::x11_devices(m ? *m : std::vector<fw::Monitor>{});
  };
  p.input_arguments = [](fw::App&, std::size_t) -> fw::Result<std::vector<std::string>> {
    return std::vector<std::string>{"-f", "fake", "-i", "screen"};
  };
  return p;
}

// ffmpeg's generated moving picture at the monitor's size, in real time.
inline ffmpeg::CaptureProfile lavfi_profile(unsigned width, unsigned height) {
  auto p = fake_profile();
  p.name = "lavfi";
  p.input_arguments = [width, height](fw::App&, std::size_t) -> fw::Result<std::vector<std::string>> {
    return std::vector<std::string>{"-re", "-f", "lavfi", "-i",
                                    "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=30"};
  };
  return p;
}

// The same picture paced by the wall clock and stamped with it, as a screen
// capture stamps its frames.
inline ffmpeg::CaptureProfile wall_clock_lavfi_profile(unsigned width, unsigned height) {
  auto p = fake_profile();
  p.name = "lavfi";
  p.input_arguments = [width, height](fw::App&, std::size_t) -> fw::Result<std::vector<std::string>> {
    return std::vector<std::string>{"-f", "lavfi", "-use_wallclock_as_timestamps", "1", "-i",
                                    "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                                        ":rate=30,realtime"};
  };
  return p;
}

// Runs queued main-thread work until `cond` holds or `ms` have passed.
inline bool pump_until(fw::HeadlessBackend& b, const std::function<bool()>& cond, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    b.run_until_idle();
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// What a shell command prints.
inline std::string sh(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The length ffprobe reads from a media file, -1 when it reads none.
inline double media_seconds(const fs::path& file) {
  std::string out = sh("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'");
  try {
    return std::stod(out);
  } catch (...) {
    return -1;
  }
}

// A short real recording: `seconds` of ffmpeg's test picture as record.mp4.
inline void make_record(const fs::path& work_dir, double seconds) {
  fs::create_directories(work_dir / "covers");
  sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30:duration=" + std::to_string(seconds) +
     " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + (work_dir / "record.mp4").string() + "' </dev/null");
  std::ofstream(work_dir / "covers" / "cover_1.png") << "x";
}

// Once start-up's provisioning has found ffmpeg (the stand-in or Debian's).
inline bool ffmpeg_found(fw::App& app, fw::HeadlessBackend& b, int ms = 10000) {
  return pump_until(b, [&] {
    auto v = vr_screenshot_lib::utils::store::get_store_value(app, "ffmpeg_installed", false);
    return v && *v == true;
  }, ms);
}

// The recordings' work folders under `recordings`, oldest first.
inline std::vector<fs::path> work_folders(const fs::path& recordings) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(recordings))
    if (e.is_directory()) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tovik_test::recording
