// Times the two device-frame roads on the image layer beside ImageMagick's
// convert doing the same job, with the peak memory of each.
//
// The job, for "MacBookPro14.png" and "iMac27.png" at scale factors 1 and 2:
// from a monitor's capture (raw RGBA, as the screen hands it over) and a frame
// picture (PNG, drawn at twice the table's size with a transparent screen
// area) to the composed picture written as PNG.
//  - computer road: the capture stretched into the screen area with Lanczos3,
//    the frame fitted inside the canvas and laid over it;
//  - phone road (a computer frame may be sent to it): the screen area's
//    pixels cut out at their own size, corners rounded, the frame stretched
//    to the canvas and laid over them.
// Each run is a child process of its own, so its peak resident size is that
// run's alone.
//
//   wrap_bench OUT_DIR [RUNS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "framework/files.h"
#include "utils/image/codec.h"
#include "utils/image/pixels.h"
#include "utils/wrap.h"

namespace {
namespace fs = std::filesystem;
namespace image = vr_screenshot_lib::utils::image;
namespace wrap = vr_screenshot_lib::utils::wrap;

struct Job {
  const char* frame;
  double scale;
  std::uint32_t monitor_w, monitor_h;  // points
};

const Job kJobs[] = {
    {"MacBookPro14.png", 1, 1512, 982},
    {"MacBookPro14.png", 2, 1512, 982},
    {"iMac27.png", 1, 2560, 1440},
    {"iMac27.png", 2, 2560, 1440},
};

std::string tag(const Job& j) { return std::string(j.frame) + "@" + std::to_string(static_cast<int>(j.scale)); }

// A capture with no two neighbouring pixels alike.
image::Image capture(std::uint32_t w, std::uint32_t h) {
  image::Image img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  std::uint32_t seed = 22;
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    seed = seed * 1664525u + 1013904223u;
    img.rgba[i] = static_cast<std::uint8_t>(seed >> 24);
    img.rgba[i + 1] = static_cast<std::uint8_t>(seed >> 16);
    img.rgba[i + 2] = static_cast<std::uint8_t>((i / 4) % 251);
    img.rgba[i + 3] = 255;
  }
  return img;
}

// The frame at twice its point size: an opaque bezel, transparent screen area.
image::Image frame_picture(const wrap::WrapModel& m) {
  const auto w = static_cast<std::uint32_t>(m.frame_width * 2), h = static_cast<std::uint32_t>(m.frame_height * 2);
  image::Image img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &img.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      const bool screen = x >= m.screen_x * 2 && x < (m.screen_x + m.screen_width) * 2 && y >= m.screen_y * 2 &&
                          y < (m.screen_y + m.screen_height) * 2;
      p[0] = static_cast<std::uint8_t>(x * 255 / w), p[1] = 60, p[2] = static_cast<std::uint8_t>(y * 255 / h);
      p[3] = screen ? 0 : 255;
    }
  return img;
}

fw::Result<image::Image> read_raw(const fs::path& file, std::uint32_t w, std::uint32_t h) {
  auto bytes = fw::read_file(file);
  if (!bytes) return fw::fail(bytes.error());
  if (bytes->size() != static_cast<std::size_t>(w) * h * 4) return fw::fail("short capture file");
  return image::Image{w, h, std::vector<std::uint8_t>(bytes->begin(), bytes->end())};
}

// One run of our road, in this process; 0 on success.
int run_ours(const fs::path& dir, const Job& j, bool phone) {
  const auto& m = *wrap::find_wrap_model(j.frame);
  const auto cw = static_cast<std::uint32_t>(j.monitor_w * j.scale), ch = static_cast<std::uint32_t>(j.monitor_h * j.scale);
  auto shot = read_raw(dir / ("capture-" + tag(j) + ".rgba"), cw, ch);
  if (!shot) return std::fprintf(stderr, "%s\n", shot.error().c_str()), 1;
  const std::string frame_file = (dir / j.frame).string();
  fw::Result<image::Image> out = fw::fail("not run");
  if (phone) {
    auto frame = image::decode_file(frame_file);
    if (!frame) return std::fprintf(stderr, "%s\n", frame.error().c_str()), 1;
    out = wrap::compose_phone(*shot, *frame, wrap::phone_layout(m, j.scale, 0, 0));
  } else {
    out = wrap::compose_computer(std::move(*shot), [&] { return image::decode_file(frame_file); },
                                 wrap::computer_layout(m, j.scale));
  }
  if (!out) return std::fprintf(stderr, "%s\n", out.error().c_str()), 1;
  if (auto saved = image::save_file(*out, (dir / "ours.png").string()); !saved)
    return std::fprintf(stderr, "%s\n", saved.error().c_str()), 1;
  return 0;
}

// The same job as one convert command line.
std::vector<std::string> convert_args(const fs::path& dir, const Job& j, bool phone) {
  const auto& m = *wrap::find_wrap_model(j.frame);
  const double s = j.scale;
  const auto cw = static_cast<std::uint32_t>(j.monitor_w * s), ch = static_cast<std::uint32_t>(j.monitor_h * s);
  const std::string raw = "rgba:" + (dir / ("capture-" + tag(j) + ".rgba")).string();
  const std::string frame = (dir / j.frame).string();
  const std::string out = "PNG32:" + (dir / "convert.png").string();
  auto size = [](std::uint32_t w, std::uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); };
  auto at = [](std::int64_t x, std::int64_t y) { return "+" + std::to_string(x) + "+" + std::to_string(y); };
  std::vector<std::string> a = {"convert", "-size", size(cw, ch), "-depth", "8", raw};
  if (phone) {
    const auto l = wrap::phone_layout(m, s, 0, 0);
    const std::uint32_t w = std::min(l.crop.width, cw - std::min(l.crop.x, cw));
    const std::uint32_t h = std::min(l.crop.height, ch - std::min(l.crop.y, ch));
    const std::string r = std::to_string(l.radius);
    a.insert(a.end(), {"-crop", size(w, h) + at(l.crop.x, l.crop.y), "+repage", "(", "-size", size(w, h), "xc:black",
                       "-fill", "white", "-draw",
                       "roundrectangle 0,0 " + std::to_string(w - 1) + "," + std::to_string(h - 1) + " " + r + "," + r,
                       ")", "-alpha", "off", "-compose", "CopyOpacity", "-composite", "-compose", "Over", "(", "-size",
                       size(l.frame.width, l.frame.height), "xc:none", ")", "+swap", "-geometry", at(l.x, l.y),
                       "-composite", "(", frame, "-filter", "Lanczos", "-resize",
                       size(l.frame.width, l.frame.height) + "!", ")", "-geometry", "+0+0", "-composite", out});
  } else {
    const auto l = wrap::computer_layout(m, s);
    a.insert(a.end(), {"-filter", "Lanczos", "-resize", size(l.capture.width, l.capture.height) + "!", "(", "-size",
                       size(l.canvas.width, l.canvas.height), "xc:none", ")", "+swap", "-geometry", at(l.x, l.y),
                       "-composite", "(", frame, "-filter", "Lanczos", "-resize",
                       size(l.canvas.width, l.canvas.height), ")", "-geometry", "+0+0", "-composite", out});
  }
  return a;
}

struct Sample {
  double ms = -1;
  long peak_kib = 0;
};

// Runs the program in a new process; its wall time and peak resident size.
Sample in_child(const std::vector<std::string>& args) {
  auto t0 = bench::Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> v;
    for (const auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    execvp(v[0], v.data());
    _exit(127);
  }
  int status = 0;
  rusage use{};
  if (pid < 0 || wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return {bench::elapsed_ms(t0), use.ru_maxrss};
}

Sample median_of(int runs, const std::vector<std::string>& args) {
  std::vector<double> ms;
  long peak = 0;
  for (int i = 0; i < runs + 1; ++i) {
    Sample s = in_child(args);
    if (s.ms < 0) return {};
    if (i > 0) ms.push_back(s.ms);  // the first run warms the caches
    peak = std::max(peak, s.peak_kib);
  }
  return {bench::median(ms), peak};
}

int prepare(const fs::path& dir) {
  if (auto r = image::init(); !r) return std::fprintf(stderr, "%s\n", r.error().c_str()), 1;
  for (const auto& j : kJobs) {
    const auto cw = static_cast<std::uint32_t>(j.monitor_w * j.scale), ch = static_cast<std::uint32_t>(j.monitor_h * j.scale);
    auto img = capture(cw, ch);
    std::ofstream(dir / ("capture-" + tag(j) + ".rgba"), std::ios::binary)
        .write(reinterpret_cast<const char*>(img.rgba.data()), static_cast<std::streamsize>(img.rgba.size()));
    if (!fs::exists(dir / j.frame))
      if (auto r = image::save_file(frame_picture(*wrap::find_wrap_model(j.frame)), (dir / j.frame).string()); !r)
        return std::fprintf(stderr, "%s\n", r.error().c_str()), 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // One run of our road: wrap_bench --ours DIR JOB ROAD.
  if (argc == 5 && std::string(argv[1]) == "--ours") {
    if (auto r = image::init(); !r) return 1;
    return run_ours(argv[2], kJobs[std::atoi(argv[3])], std::string(argv[4]) == "phone");
  }
  if (argc == 3 && std::string(argv[1]) == "--prepare") return prepare(argv[2]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: wrap_bench OUT_DIR [RUNS]\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  fs::create_directories(dir);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  if (in_child({self, "--prepare", dir.string()}).ms < 0) return std::fprintf(stderr, "cannot prepare the inputs\n"), 1;

  std::printf("device frames: raw capture + frame PNG -> composed PNG; median of %d runs, peak resident size\n", runs);
  std::printf("%-22s %-8s %12s %10s %14s %10s %8s\n", "frame@scale", "road", "ours ms", "ours MiB", "convert ms",
              "conv MiB", "ratio");
  for (std::size_t k = 0; k < std::size(kJobs); ++k)
    for (bool phone : {false, true}) {
      const auto& j = kJobs[k];
      const Sample ours = median_of(runs, {self, "--ours", dir.string(), std::to_string(k), phone ? "phone" : "computer"});
      const Sample theirs = median_of(runs, convert_args(dir, j, phone));
      std::printf("%-22s %-8s %12.1f %10.1f %14.1f %10.1f %8.2f\n", tag(j).c_str(), phone ? "phone" : "computer",
                  ours.ms, ours.peak_kib / 1024.0, theirs.ms, theirs.peak_kib / 1024.0,
                  theirs.ms > 0 && ours.ms > 0 ? ours.ms / theirs.ms : -1.0);
    }
  return 0;
}
