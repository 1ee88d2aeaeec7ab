// Times the preview window's two edit commands on saved captures of
// 1920×1080 and 3840×2160, inside the real application (headless backend, so
// no display is needed), on the main thread where the page commands run:
//  - `preview_edit_image_event` with ["rotate90"]: decode the capture, turn it,
//    write the working copy;
//  - `edit_image_save_event` "save" with the page's drawings: decode the
//    working copy, lay the drawings over it, rewrite the capture, make its
//    gallery thumbnail, delete the working copy;
// beside ImageMagick's `convert <capture> -rotate 90 <out>` on the same file in
// the same run (a whole process: decode, turn, encode).
//
//   edit_bench OUT_DIR [RUNS]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "commands/edit.h"
#include "framework/files.h"
#include "framework/headless.h"
#include "framework/log.h"
#include "lib/lib.h"
#include "utils/image/codec.h"

namespace {
namespace fs = std::filesystem;
namespace image = vr_screenshot_lib::utils::image;
namespace edit = vr_screenshot_lib::commands::edit;
using bench::median_ms;

fw::App* g_app = nullptr;

template <typename F>
auto on_main(F fn) -> decltype(fn()) {
  return g_app->call_on_main(std::move(fn));
}

// Something like a desktop: window-sized flat panels, a gradient bar, rows of
// small glyph-like marks; compresses the way screenshots do.
image::Image desktop(std::uint32_t w, std::uint32_t h) {
  image::Image img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 255)};
  auto px = [&](std::uint32_t x, std::uint32_t y) { return &img.rgba[(static_cast<std::size_t>(y) * w + x) * 4]; };
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = px(x, y);
      const bool panel = (x / (w / 4)) % 2 == (y / (h / 3)) % 2;
      p[0] = panel ? 242 : static_cast<std::uint8_t>(40 + x * 120 / w);
      p[1] = panel ? 244 : static_cast<std::uint8_t>(60 + y * 100 / h);
      p[2] = panel ? 247 : 140;
      if (y % 24 < 12 && x % 9 < 6 && ((x * 7 + y * 13) / 5) % 3 != 0 && panel) p[0] = p[1] = p[2] = 40;
    }
  return img;
}

// The drawings of an edit: a frame, a translucent highlight, a stroke.
std::string drawings(std::uint32_t w, std::uint32_t h) {
  image::Image m{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0)};
  auto fill = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t fw_, std::uint32_t fh, std::uint8_t r,
                  std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    for (std::uint32_t y = y0; y < std::min(h, y0 + fh); ++y)
      for (std::uint32_t x = x0; x < std::min(w, x0 + fw_); ++x) {
        std::uint8_t* p = &m.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
      }
  };
  fill(w / 10, h / 10, w / 3, 4, 242, 43, 36, 255);
  fill(w / 10, h / 10 + h / 4, w / 3, 4, 242, 43, 36, 255);
  fill(w / 10, h / 10, 4, h / 4, 242, 43, 36, 255);
  fill(w / 10 + w / 3, h / 10, 4, h / 4 + 4, 242, 43, 36, 255);
  fill(w / 2, h / 2, w / 4, h / 8, 255, 230, 0, 90);
  for (std::uint32_t i = 0; i < w / 3; ++i) fill(w / 2 + i, h / 4 + i / 4, 10, 10, 30, 120, 255, 200);
  auto png = image::encode(m, image::Format::Png);
  return png ? "data:image/png;base64," + fw::base64_encode(*png) : "";
}

int body(const fs::path& out, int runs) {
  const fs::path local = on_main([] { return g_app->paths().local_data_dir; });
  std::printf("%-12s %-40s %10s\n", "capture", "step", "median ms");
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{1920, 1080}, {3840, 2160}}) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string name = "1765780000123.png";
    const fs::path capture = local / "Screenshots" / name;
    const fs::path pristine = out / ("capture-" + size + ".png");
    if (!image::save_file(desktop(w, h), pristine.string())) {
      std::fprintf(stderr, "cannot write the capture\n");
      return 1;
    }
    std::error_code ec;
    fs::copy_file(pristine, capture, fs::copy_options::overwrite_existing, ec);
    const std::string mask = drawings(h, w);  // the working copy lies on its side

    const double make = median_ms(runs, [&] {
      return on_main([&] { return static_cast<bool>(edit::preview_edit_image_event(*g_app, capture.string(), name, {"rotate90"})); });
    });
    // The working copy is made afresh (untimed) before each timed save.
    std::vector<double> saves;
    bool ok = true;
    for (int i = 0; i <= runs && ok; ++i) {
      fs::copy_file(pristine, capture, fs::copy_options::overwrite_existing, ec);
      ok = on_main([&] { return static_cast<bool>(edit::preview_edit_image_event(*g_app, capture.string(), name, {"rotate90"})); });
      const std::string copy = (local / "Previews" / name).string();
      auto t0 = bench::Clock::now();
      ok = ok && on_main([&] {
             auto r = edit::edit_image_save_event(*g_app, copy, capture.string(), mask, false, "save", "");
             if (!r) std::fprintf(stderr, "save: %s\n", r.error().c_str());
             return static_cast<bool>(r);
           });
      if (i > 0) saves.push_back(bench::elapsed_ms(t0));  // the first is a warm-up
    }
    const std::string turned = (out / ("convert-" + size + ".png")).string();
    const double peer = median_ms(runs, [&] {
      return bench::run_program({"convert", pristine.string(), "-rotate", "90", turned});
    });
    std::printf("%-12s %-40s %10.1f\n", size.c_str(), "preview_edit_image_event [rotate90]", make);
    std::printf("%-12s %-40s %10.1f\n", size.c_str(), "edit_image_save_event save + drawings", ok ? bench::median(saves) : -1);
    std::printf("%-12s %-40s %10.1f\n", size.c_str(), "convert -rotate 90 (ImageMagick)", peer);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  fs::create_directories(out);
  vr_screenshot_lib::RunOptions options;
  options.backend = std::make_unique<fw::HeadlessBackend>();
  fw::AppPaths paths;
  paths.data_dir = paths.local_data_dir = out / "app";
  paths.log_dir = out / "app" / "logs";
  paths.temp_dir = out / "tmp";
  paths.resource_dir = out / "res";
  options.paths = paths;
  options.single_instance = false;
  auto built = vr_screenshot_lib::build_app(std::move(options));
  if (!built) {
    std::fprintf(stderr, "cannot build the application: %s\n", built.error().c_str());
    return 2;
  }
  std::unique_ptr<fw::App> app = std::move(*built);
  g_app = app.get();
  int result = 1;
  std::thread runner;
  app->post([&] {
    runner = std::thread([&] {
      result = body(out, runs);
      g_app->post([] { g_app->request_exit(0); });
    });
  });
  app->run(vr_screenshot_lib::handle_run_event);
  if (runner.joinable()) runner.join();
  return result;
}
