// Times what follows a capture, inside the real application on the GTK
// backend (as started by the program, without the single-instance lock) on the
// X display of $DISPLAY:
//  - a 1200×800 region taken with the page's drawings: cut out of the capture
//    file, the translucent drawings laid over it, put on the clipboard, saved
//    automatically with its gallery thumbnail. Each step through the
//    utils::screenshot / utils::transform functions the command calls, then the
//    whole `screenshot_crop_event` ("copy", automatic copy on) as the page
//    command runs it on the main thread, timed until it returns;
//  - QR codes in a full 1920×1080 region holding 0, 1 and 3 codes:
//    `read_qr_codes` on the greyscale, the whole `screenshot_qr_code_event`,
//    and zbarimg on the same pictures as PNG files, in the same run.
//
//   region_bench OUT_DIR [RUNS]
#include <qrencode.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "commands/screenshot_region.h"
#include "framework/capture.h"
#include "framework/clipboard.h"
#include "framework/files.h"
#include "framework/log.h"
#include "framework/monitors.h"
#include "lib/lib.h"
#include "lib/state.h"
#include "utils/image/codec.h"
#include "utils/image/pixels.h"
#include "utils/screenshot.h"
#include "utils/store.h"
#include "utils/transform.h"

namespace {
namespace fs = std::filesystem;
namespace image = vr_screenshot_lib::utils::image;
namespace shot = vr_screenshot_lib::utils::screenshot;
namespace commands = vr_screenshot_lib::commands::screenshot;
namespace store = vr_screenshot_lib::utils::store;
using bench::Clock;
using bench::elapsed_ms;
using bench::median_ms;

constexpr std::uint32_t kRegionWidth = 1200, kRegionHeight = 800;
constexpr std::uint32_t kQrWidth = 1920, kQrHeight = 1080;

fw::App* g_app = nullptr;
// The table and this program's own errors; the application's output goes to a log.
FILE* g_table = stdout;
FILE* g_errors = stderr;

// Runs `fn` on the main thread, as the page commands run, and waits for it.
template <typename F>
auto on_main(F fn) -> decltype(fn()) {
  return g_app->call_on_main(std::move(fn));
}

bool check(const fw::Result<void>& r, const char* what) {
  if (!r) std::fprintf(g_errors, "%s: %s\n", what, r.error().c_str());
  return static_cast<bool>(r);
}

void fill(image::Image& img, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
          const std::uint8_t rgba[4]) {
  for (std::uint32_t y = y0; y < std::min(y0 + h, img.height); ++y)
    for (std::uint32_t x = x0; x < std::min(x0 + w, img.width); ++x)
      std::copy(rgba, rgba + 4, &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4]);
}

// What the page sends for a region the user has drawn on: mostly transparent,
// a translucent highlight box, a half-transparent marker stroke, an opaque
// frame and a blurred-out patch, as a PNG data URL.
fw::Result<std::string> make_mask() {
  image::Image mask{kRegionWidth, kRegionHeight, std::vector<std::uint8_t>(kRegionWidth * kRegionHeight * 4, 0)};
  const std::uint8_t highlight[4] = {255, 230, 0, 90};
  const std::uint8_t marker[4] = {255, 40, 40, 140};
  const std::uint8_t frame[4] = {30, 120, 255, 255};
  const std::uint8_t patch[4] = {128, 128, 128, 230};
  fill(mask, 80, 100, 420, 260, highlight);
  for (std::uint32_t i = 0; i < 600; ++i) fill(mask, 560 + i, 420 + i / 3, 14, 14, marker);
  fill(mask, 700, 80, 400, 4, frame);
  fill(mask, 700, 276, 400, 4, frame);
  fill(mask, 700, 80, 4, 200, frame);
  fill(mask, 1096, 80, 4, 200, frame);
  fill(mask, 100, 560, 360, 140, patch);
  auto png = image::encode(mask, image::Format::Png);
  if (!png) return fw::fail(png.error());
  return "data:image/png;base64," + fw::base64_encode(*png);
}

// ---- QR fixtures ------------------------------------------------------------

struct Code {
  const char* text;
  std::uint32_t x, y, module;  // top-left of the quiet zone, pixels per module
};

// Pastes the code with a white quiet zone of four modules.
bool draw_code(image::Image& img, const Code& c) {
  QRcode* q = QRcode_encodeString8bit(c.text, 0, QR_ECLEVEL_M);
  if (!q) return false;
  const std::uint32_t n = static_cast<std::uint32_t>(q->width);
  const std::uint8_t white[4] = {255, 255, 255, 255}, black[4] = {0, 0, 0, 255};
  fill(img, c.x, c.y, (n + 8) * c.module, (n + 8) * c.module, white);
  for (std::uint32_t my = 0; my < n; ++my)
    for (std::uint32_t mx = 0; mx < n; ++mx)
      if (q->data[my * n + mx] & 1)
        fill(img, c.x + (mx + 4) * c.module, c.y + (my + 4) * c.module, c.module, c.module, black);
  QRcode_free(q);
  return true;
}

const std::vector<Code> kCodes = {
    {"https://tovik.example/download?channel=bench&id=20261215", 160, 140, 7},
    {"会议室 3 的访客网络：tovik-guest，密码 12345678", 820, 460, 6},
    {"WIFI:S:tovik-office;T:WPA;P:correct horse battery staple;;", 1480, 120, 5},
};

// How many lines zbarimg prints for the file (one per code; the contents hold no line feed).
int zbar_count(const std::string& file) {
  FILE* p = popen(("zbarimg -q --raw '" + file + "' 2>/dev/null").c_str(), "r");
  if (!p) return -1;
  int lines = 0;
  for (int ch; (ch = std::fgetc(p)) != EOF;) lines += ch == '\n';
  pclose(p);
  return lines;
}

// ---- the runs -----------------------------------------------------------------

int bench_body(const fs::path& out, int runs) {
  // Set-up has listed the monitors and built their panels.
  const auto setup_end = Clock::now() + std::chrono::seconds(30);
  bool loaded = false;
  while (Clock::now() < setup_end) {
    loaded = on_main([] {
      auto s = g_app->state<vr_screenshot_lib::SharedAppState>();
      if (!s) return false;
      std::lock_guard<std::mutex> g(s->mutex);
      return s->state.screenshot_panel_loaded;
    });
    if (loaded) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!loaded) std::fprintf(g_errors, "note: no capture page reported itself loaded; timing anyway\n");

  auto monitors = on_main([] { return fw::list_monitors(*g_app); });
  if (!monitors || monitors->empty()) {
    std::fprintf(g_errors, "no monitors: %s\n", monitors ? "empty list" : monitors.error().c_str());
    return 1;
  }
  const fw::Monitor mon = monitors->front();
  const std::string id = std::to_string(mon.id);

  // The monitor frozen into its capture file, as a capture does.
  auto frame = on_main([&] { return fw::capture_monitor(*g_app, mon.id); });
  if (!frame) {
    std::fprintf(g_errors, "capture failed: %s\n", frame.error().c_str());
    return 1;
  }
  const std::string capture_file = on_main([&] { return shot::capture_path(*g_app, id).string(); });
  auto write_capture = [&](const image::Image& pic) {
    return check(image::write_png_fast(capture_file, pic.width, pic.height, pic.rgba.data()), "capture file");
  };
  const image::Image screen{frame->width, frame->height, frame->rgba};
  if (screen.width < kQrWidth || screen.height < kQrHeight) {
    std::fprintf(g_errors, "the monitor is smaller than %ux%u\n", kQrWidth, kQrHeight);
    return 1;
  }
  if (!write_capture(screen)) return 1;

  // ---- region: crop + drawings + clipboard + automatic copy + thumbnail -------
  auto mask = make_mask();
  if (!mask) {
    std::fprintf(g_errors, "mask: %s\n", mask.error().c_str());
    return 1;
  }
  const std::uint32_t rx = (screen.width - kRegionWidth) / 2, ry = (screen.height - kRegionHeight) / 2;
  const fs::path local = on_main([] { return g_app->paths().local_data_dir; });
  const std::string auto_save = (local / "Screenshots" / "1765780000123.png").string();
  const fs::path thumb = local / "Thumbnails" / "1765780000123.png";
  auto set_auto_save = [&](bool on) {
    return on_main([on] {
      store::set_store_value(*g_app, "copy_auto_save", on);
      auto v = store::get_store_value(*g_app, "copy_auto_save", !on);
      if (v && *v == fw::Json(on)) return true;
      std::fprintf(g_errors, "copy_auto_save did not change: %s\n", v ? v->dump().c_str() : v.error().c_str());
      return false;
    });
  };

  // Steps, each the function the command calls, on the main thread.
  if (!set_auto_save(false)) return 1;
  std::vector<double> t_crop, t_decode, t_overlay, t_clip, t_roundtrip, t_set, t_file, t_save;
  bool steps_ok = true;
  for (int i = 0; i <= runs && steps_ok; ++i) {
    steps_ok = on_main([&] {
      auto t0 = Clock::now();
      auto region = shot::crop_image(*g_app, id, rx, ry, kRegionWidth, kRegionHeight);
      if (!region) return check(fw::fail(region.error()), "crop");
      const double crop = elapsed_ms(t0);
      t0 = Clock::now();
      auto drawn = vr_screenshot_lib::utils::transform::base64_to_dynamic_image(*mask);
      if (!drawn) return check(fw::fail(drawn.error()), "mask");
      image::overlay(*region, *drawn);
      const double overlay = elapsed_ms(t0);
      t0 = Clock::now();
      if (!check(shot::copy_image(*g_app, id, *region, auto_save), "clipboard")) return false;
      const double clip = elapsed_ms(t0);
      // The parts of the clipboard step: copy_image's PNG round trip, then the
      // clipboard taking the pixels (GDK encodes its own PNG there).
      t0 = Clock::now();
      auto png = image::encode(*region, image::Format::Png);
      if (!png) return check(fw::fail(png.error()), "PNG");
      auto pixels = image::decode(*png, image::Format::Png);
      if (!pixels) return check(fw::fail(pixels.error()), "PNG");
      const double roundtrip = elapsed_ms(t0);
      t0 = Clock::now();
      if (!check(fw::clipboard_set_image(*g_app, pixels->width, pixels->height, std::move(pixels->rgba)),
                 "clipboard_set_image"))
        return false;
      const double set = elapsed_ms(t0);
      // The part of the crop step that is decoding the capture file.
      t0 = Clock::now();
      auto whole_capture = image::decode_file(capture_file);
      if (!whole_capture) return check(fw::fail(whole_capture.error()), "capture file");
      const double decode = elapsed_ms(t0);
      t0 = Clock::now();
      if (!check(image::save_file(*region, auto_save), "automatic copy")) return false;
      const double file = elapsed_ms(t0);
      t0 = Clock::now();
      if (!check(shot::save_image(*g_app, id, *region, auto_save, "save"), "automatic copy + thumbnail"))
        return false;
      const double save = elapsed_ms(t0);
      if (i > 0) {  // the first round warms up
        t_crop.push_back(crop), t_decode.push_back(decode), t_overlay.push_back(overlay);
        t_clip.push_back(clip), t_roundtrip.push_back(roundtrip), t_set.push_back(set);
        t_file.push_back(file), t_save.push_back(save);
      }
      return true;
    });
  }

  // The whole command as the page runs it.
  if (!set_auto_save(true)) return 1;
  const double whole = median_ms(runs, [&] {
    std::error_code ec;
    fs::remove(auto_save, ec);
    fs::remove(thumb, ec);
    on_main([&] {
      commands::screenshot_crop_event(*g_app, id, rx, ry, kRegionWidth, kRegionHeight, *mask, "copy", "", auto_save);
    });
    // The command logs its failures; what it leaves behind tells them here.
    if (!fs::exists(auto_save) || !fs::exists(thumb)) {
      std::fprintf(g_errors, "the command left no automatic copy or thumbnail (see the log)\n");
      return false;
    }
    return true;
  });
  set_auto_save(false);

  // ---- QR codes in a full 1920x1080 region --------------------------------------
  struct QrRow {
    std::size_t codes;
    std::size_t ours = 0;
    int zbar = -1;
    double read = -1, command = -1, zbarimg = -1;
  };
  std::vector<QrRow> qr;
  const image::Image base = image::crop(screen, image::Rect{0, 0, kQrWidth, kQrHeight});
  for (std::size_t codes : {0u, 1u, 3u}) {
    QrRow row{codes};
    image::Image fixture = base;
    for (std::size_t c = 0; c < codes; ++c)
      if (!draw_code(fixture, kCodes[c])) {
        std::fprintf(g_errors, "cannot encode a QR code\n");
        return 1;
      }
    const std::string png = (out / ("qr_" + std::to_string(codes) + ".png")).string();
    if (!check(image::save_file(fixture, png), "QR picture")) return 1;
    const image::GreyImage grey = image::to_grey(fixture);
    row.ours = commands::read_qr_codes(grey).size();
    row.read = median_ms(runs, [&] { return commands::read_qr_codes(grey).size() == row.ours; });

    image::Image shown = screen;  // the monitor showing the codes at its top-left
    for (std::uint32_t y = 0; y < kQrHeight; ++y)
      std::copy_n(&fixture.rgba[static_cast<std::size_t>(y) * kQrWidth * 4], kQrWidth * 4,
                  &shown.rgba[static_cast<std::size_t>(y) * shown.width * 4]);
    if (!write_capture(shown)) return 1;
    row.command = median_ms(runs, [&] {
      return on_main([&] { return commands::screenshot_qr_code_event(*g_app, id, 0, 0, kQrWidth, kQrHeight); })
                 .size() == row.ours;
    });
    row.zbar = zbar_count(png);
    row.zbarimg = median_ms(runs, [&] { return bench::run_program({"zbarimg", "-q", "--raw", png}, {0, 4}, true); });
    qr.push_back(row);
  }

  // ---- the table --------------------------------------------------------------------
  const double crop = bench::median(t_crop), overlay = bench::median(t_overlay), clip = bench::median(t_clip),
               file = bench::median(t_file), save = bench::median(t_save);
  using bench::median;
  std::fprintf(g_table, "app on monitor %ux%u, %ux%u region at (%u, %u), median of %d runs\n", screen.width, screen.height,
              kRegionWidth, kRegionHeight, rx, ry, runs);
  std::fprintf(g_table, "  crop (capture file read, decoded, cut) %8.2f ms\n", crop);
  std::fprintf(g_table, "    of it: whole capture PNG decoded     %8.2f ms\n", median(t_decode));
  std::fprintf(g_table, "  drawings (mask decoded, laid over)     %8.2f ms\n", overlay);
  std::fprintf(g_table, "  clipboard (copy_image, no auto-save)   %8.2f ms\n", clip);
  std::fprintf(g_table, "    of it: PNG encode + decode           %8.2f ms\n", median(t_roundtrip));
  std::fprintf(g_table, "    of it: clipboard_set_image           %8.2f ms\n", median(t_set));
  std::fprintf(g_table, "  automatic copy, file only              %8.2f ms\n", file);
  std::fprintf(g_table, "  automatic copy + thumbnail (\"save\")    %8.2f ms\n", save);
  std::fprintf(g_table, "  screenshot_crop_event \"copy\", whole    %8.2f ms  (steps above: %.2f)\n", whole,
              crop + overlay + clip + save);
  std::fprintf(g_table, "  QR codes in %ux%u      found ours/zbar  read_qr_codes   command   zbarimg  read/zbar cmd/zbar\n",
              kQrWidth, kQrHeight);
  std::fprintf(g_table, "    (command: screenshot_qr_code_event, the monitor's capture file decoded first; zbarimg:\n"
                        "     the whole program on the PNG file, from start to its answer)\n");
  bool qr_ok = true;
  for (const auto& r : qr) {
    std::fprintf(g_table, "    %zu code%s                   %zu / %-2d     %8.2f ms %7.2f ms %7.2f ms   %6.2f  %6.2f\n",
                r.codes, r.codes == 1 ? " " : "s", r.ours, r.zbar, r.read, r.command, r.zbarimg,
                r.zbarimg > 0 ? r.read / r.zbarimg : -1, r.zbarimg > 0 ? r.command / r.zbarimg : -1);
    qr_ok = qr_ok && r.read >= 0 && r.command >= 0 && r.zbarimg >= 0;
    if (r.ours != r.codes) std::fprintf(g_table, "    (read_qr_codes found %zu of %zu codes)\n", r.ours, r.codes);
  }
  std::fflush(g_table);
  return steps_ok && whole >= 0 && qr_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(g_errors, "usage: %s OUT_DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  const fs::path root = out / "app";
  fw::AppPaths paths;
  paths.data_dir = root / "data";
  paths.local_data_dir = root / "data";
  paths.log_dir = root / "data" / "logs";
  paths.temp_dir = root / "tmp";
  paths.resource_dir = root / "res";
  std::error_code ec;
  fs::create_directories(paths.log_dir, ec);
  fs::create_directories(paths.temp_dir, ec);

  // The application logs as usual, to its file only, and whatever else it
  // prints goes to a log beside it, so the table stays readable.
  const int table_fd = dup(1), errors_fd = dup(2);
  FILE* app_output = std::fopen((out / "region_bench_app.log").c_str(), "w");
  if (table_fd < 0 || errors_fd < 0 || !app_output) {
    std::fprintf(stderr, "cannot set the output aside\n");
    return 2;
  }
  g_table = fdopen(table_fd, "w");
  g_errors = fdopen(errors_fd, "w");
  std::setvbuf(g_errors, nullptr, _IONBF, 0);
  std::fflush(stdout);
  dup2(fileno(app_output), 1);
  dup2(fileno(app_output), 2);
  fw::log::Config log;
  log.to_stdout = false;
  log.dir = paths.log_dir;
  log.file_name = "bench.log";
  fw::log::init(log);

  vr_screenshot_lib::RunOptions options;
  options.backend = fw::make_gtk_backend();
  options.paths = paths;
  options.single_instance = false;
  auto built = vr_screenshot_lib::build_app(std::move(options));
  if (!built) {
    std::fprintf(g_errors, "cannot build the application: %s\n", built.error().c_str());
    return 2;
  }
  std::unique_ptr<fw::App> application = std::move(*built);
  g_app = application.get();

  int result = 1;
  std::thread body;
  application->post([&] {
    body = std::thread([&] {
      result = bench_body(out, runs);
      g_app->post([] { g_app->request_exit(0); });
    });
  });
  application->run(vr_screenshot_lib::handle_run_event);
  if (body.joinable()) body.join();
  return result;
}
