// Times a monitor capture on the X display of $DISPLAY: the root window's
// rectangle to RGBA through shared memory and through XGetImage, the capture
// file written, and scrot taking the same screen, in the same run.
//
//   capture_bench WIDTH HEIGHT OUT_DIR [RUNS]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "gtk/capture_x11.h"
#include "utils/image/codec.h"

namespace {
namespace cap = fw::x11capture;
using bench::median_ms;
using bench::run_program;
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
  // The first capture after a rest: the quiet-time release has let the
  // shared image go, and the grab makes one again (the release is timed too;
  // it is a detach and a flush).
  const double shm_fresh = median_ms(runs, [&, again = grab(cap::Method::Shm)] {
    cap::release_shared_images(**grabber);
    return again();
  });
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
  std::printf("  the same, after a rest     %8.2f ms (a new shared image)\n", shm_fresh);
  std::printf("  capture to RGBA, XGetImage %8.2f ms\n", plain);
  std::printf("  capture file written (PNG) %8.2f ms\n", png);
  std::printf("  scrot (whole program)      %8.2f ms\n", scrot);
  if (scrot > 0) {
    std::printf("  ours / scrot: MIT-SHM + file %.2f, XGetImage + file %.2f\n", (shm + png) / scrot,
                (plain + png) / scrot);
  }
  return shm < 0 || shm_fresh < 0 || plain < 0 || png < 0 ? 1 : 0;
}
