// Times a monitor capture on the X display of $DISPLAY: the root window's
// rectangle to RGBA through shared memory and through XGetImage, the capture
// file written, and scrot taking the same screen, in the same run.
//
//   capture_bench WIDTH HEIGHT OUT_DIR [RUNS]
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gtk/capture_x11.h"
#include "utils/image.h"

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;
namespace cap = fw::x11capture;

double median_ms(int runs, const std::function<bool()>& once) {
  if (!once()) return -1;  // warm-up; also makes the shared image
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    if (!once()) return -1;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

bool run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT OUT_DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const auto w = static_cast<std::uint32_t>(std::atoi(argv[1]));
  const auto h = static_cast<std::uint32_t>(std::atoi(argv[2]));
  const std::filesystem::path out = argv[3];
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 10;

  auto grabber = cap::make_gdk_grabber();
  if (!grabber) {
    std::fprintf(stderr, "%s\n", grabber.error().c_str());
    return 1;
  }
  fw::CapturedFrame frame;
  auto grab = [&](cap::Method m) {
    return [&, m] {
      auto r = cap::grab(**grabber, 0, 0, w, h, m);
      if (!r) {
        std::fprintf(stderr, "capture failed: %s\n", r.error().c_str());
        return false;
      }
      frame = std::move(*r);
      return true;
    };
  };
  const double shm = median_ms(runs, grab(cap::Method::Shm));
  const double plain = median_ms(runs, grab(cap::Method::GetImage));
  const std::string file = (out / "screenshot_bg_bench.png").string();
  const double png = median_ms(runs, [&] {
    auto r = vr_screenshot_lib::utils::image::write_png_fast(file, frame.width, frame.height, frame.rgba.data());
    if (!r) std::fprintf(stderr, "write failed: %s\n", r.error().c_str());
    return static_cast<bool>(r);
  });
  const std::string scrot_file = (out / "scrot_bench.png").string();
  const double scrot = median_ms(runs, [&] { return run_program({"scrot", "-o", scrot_file}); });

  std::printf("screen %ux%u, median of %d runs\n", w, h, runs);
  std::printf("  capture to RGBA, MIT-SHM   %8.2f ms\n", shm);
  std::printf("  capture to RGBA, XGetImage %8.2f ms\n", plain);
  std::printf("  capture file written (PNG) %8.2f ms\n", png);
  std::printf("  scrot (whole program)      %8.2f ms\n", scrot);
  if (scrot > 0) {
    std::printf("  ours / scrot: MIT-SHM + file %.2f, XGetImage + file %.2f\n", (shm + png) / scrot,
                (plain + png) / scrot);
  }
  return shm < 0 || plain < 0 || png < 0 ? 1 : 0;
}
