// Screen capture on a real X display: shared memory and XGetImage read the same
// pixels, a monitor's rectangle is the matching part of the screen, and a
// rectangle off the screen is refused. The shared memory that captures and
// drawings leave behind goes back when the program is told it may.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <cairo.h>
#include <gdk/gdk.h>

#include "gtk/capture_x11.h"
#include "gtk/gtk_memory.h"

namespace {
int failures = 0;
void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok" : "FAILED", what.c_str());
  if (!ok) ++failures;
}
// The System V shared memory attached to this process now: one address per
// segment.
std::set<std::string> shared_segments() {
  std::set<std::string> out;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("/SYSV") != std::string::npos) out.insert(line.substr(0, line.find(' ')));
  return out;
}
}  // namespace

int main() {
  namespace cap = fw::x11capture;
  auto g = cap::make_gdk_grabber();
  if (!g) {
    std::printf("FAILED no display: %s\n", g.error().c_str());
    return 1;
  }
  // The screen of run-under-xvfb.sh, under a fine plaid of two colours so
  // that a shifted rectangle or swapped channels show.
  const unsigned W = 1280, H = 800;
  check(std::system("xsetroot -mod 3 5 -fg '#ff8000' -bg '#0040c0'") == 0, "a pattern on the screen");
  auto shm = cap::grab(**g, 0, 0, W, H, cap::Method::Shm);
  check(static_cast<bool>(shm), "MIT-SHM capture of the screen" + (shm ? "" : ": " + shm.error()));
  auto plain = cap::grab(**g, 0, 0, W, H, cap::Method::GetImage);
  check(static_cast<bool>(plain), "XGetImage capture of the screen" + (plain ? "" : ": " + plain.error()));
  if (!shm || !plain) return 1;
  check(shm->width == W && shm->height == H && shm->rgba.size() == W * H * 4, "full size");
  check(shm->rgba == plain->rgba, "both methods read the same pixels");
  bool opaque = true;
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i < shm->rgba.size(); i += 4) {
    opaque = opaque && shm->rgba[i + 3] == 255;
    std::uint32_t c;
    std::memcpy(&c, &shm->rgba[i], 4);
    colours.insert(c);
  }
  check(opaque, "alpha is 255 everywhere");
  check(colours == std::set<std::uint32_t>{0xff0080ffu, 0xffc04000u}, "the two colours of the pattern, in RGBA");

  // A monitor's part of the screen, twice (the second reuses the shared image).
  for (int round = 0; round < 2; ++round) {
    const int x = 101, y = 53;
    const unsigned w = 300, h = 201;
    auto part = cap::grab(**g, x, y, w, h);
    check(static_cast<bool>(part) && std::string(cap::last_method(**g)) == "shm",
          "a rectangle through shared memory" + (part ? "" : ": " + part.error()));
    if (!part) continue;
    bool same = true;
    for (unsigned row = 0; row < h && same; ++row)
      same = std::memcmp(&part->rgba[row * w * 4], &shm->rgba[((y + row) * W + x) * 4], w * 4) == 0;
    check(same, "the rectangle is that part of the screen");
  }

  // A rest after the captures: the shared images go, and the next grab makes
  // its own again.
  {
    const auto before = shared_segments();
    check(cap::shared_images(**g) > 0, "the grabs keep a shared image for the next one");
    cap::release_shared_images(**g);
    const auto after = shared_segments();
    check(cap::shared_images(**g) == 0 && after.size() < before.size(), "released, the shared images are detached");
    auto again = cap::grab(**g, 0, 0, W, H, cap::Method::Shm);
    check(again && again->rgba == shm->rgba, "a grab after the release reads the screen as before");
  }

  // A picture drawn onto an X drawable goes through a pool of shared memory
  // that cairo keeps; the release has cairo destroy it once the server has
  // read it.
  {
    GdkDisplay* display = gdk_display_get_default();
    const auto before = shared_segments();
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
    cairo_surface_flush(picture);
    std::memset(cairo_image_surface_get_data(picture), 0x80, static_cast<std::size_t>(W) * H * 4);
    cairo_surface_mark_dirty(picture);
    cairo_surface_t* drawable = gdk_window_create_similar_surface(gdk_screen_get_root_window(gdk_screen_get_default()),
                                                                  CAIRO_CONTENT_COLOR_ALPHA, W, H);
    cairo_t* cr = cairo_create(drawable);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(drawable);
    cairo_surface_destroy(drawable);
    cairo_surface_destroy(picture);
    gdk_display_sync(display);
    const auto drawn = shared_segments();
    check(drawn.size() > before.size(), "a full-screen picture drawn onto the screen's pixmap leaves a pool");
    fw::release_upload_pools(display);
    check(shared_segments() == before, "released, the pool is gone");
  }

  // From a worker thread over its own connection: the same pixels, twice.
  std::thread worker([&] {
    const char* display = std::getenv("DISPLAY");
    auto own = cap::make_xcb_grabber(display ? display : "");
    for (int round = 0; round < 2; ++round) {
      const int x = 7, y = 211;
      const unsigned w = 513, h = 97;
      auto part = cap::grab(*own, x, y, w, h);
      check(static_cast<bool>(part), "a worker's capture" + (part ? "" : ": " + part.error()));
      if (!part) continue;
      bool same = part->width == w && part->height == h;
      for (unsigned row = 0; row < h && same; ++row)
        same = std::memcmp(&part->rgba[row * w * 4], &shm->rgba[((y + row) * W + x) * 4], w * 4) == 0;
      check(same, "the worker reads that part of the screen");
    }
    check(!cap::grab(*own, W - 10, 0, 20, 20), "the worker's rectangle leaving the screen is refused");
    const auto before = shared_segments();
    check(cap::shared_images(*own) > 0, "the worker's grabs keep a shared image");
    cap::release_shared_images(*own);
    check(cap::shared_images(*own) == 0 && shared_segments().size() < before.size(),
          "released, the worker's shared images are detached");
    check(static_cast<bool>(cap::grab(*own, 7, 211, 513, 97)), "the worker grabs again after the release");
  });
  worker.join();

  check(!cap::grab(**g, W - 10, 0, 20, 20), "a rectangle leaving the screen is refused");
  check(!cap::grab(**g, 0, 0, 0, 10), "an empty rectangle is refused");
  return failures ? 1 : 0;
}
