// The screenshot road as the user meets it, timed from outside by a small X
// client of our own: it presses the screenshot shortcut with XTest and polls
// one pixel of the monitor until the frozen, dimmed picture is there; it drags
// a region, takes the CLIPBOARD itself, double-clicks the region and waits for
// the program to take the CLIPBOARD from it (once with nothing drawn, once
// with a rectangle drawn). In the same run it times scrot writing the same
// screen and `xclip -i` of the same PNG, and prints each figure beside its
// peer with the ratio.
//
//   road_bench EXE WORK_DIR RUNS TARGET_PAINT_MS
//
// The program runs on $DISPLAY (one monitor filling the screen, a window
// manager and a picture on the root window) with the environment this probe
// was given, which run.sh makes private (home, data, temporary folder).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using bench::Clock;
using bench::elapsed_ms;
using bench::median;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

int max_diff(Rgb a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }

// The capture panel darkens everything outside the region with black at 30 %.
Rgb dimmed(Rgb c) {
  auto d = [](int v) { return static_cast<int>(v * 0.7 + 0.5); };
  return {d(c.r), d(c.g), d(c.b)};
}

// What a user needs at least between seeing the panel and pressing a key.
constexpr double kReactMs = 150;

void sleep_ms(double ms) { std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(ms * 1000))); }

class Probe {
 public:
  explicit Probe(Display* dpy) : dpy_(dpy), root_(DefaultRootWindow(dpy)) {
    width_ = DisplayWidth(dpy, DefaultScreen(dpy));
    height_ = DisplayHeight(dpy, DefaultScreen(dpy));
    // An unmapped window of our own, to own the CLIPBOARD with.
    owner_ = XCreateSimpleWindow(dpy, root_, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy, owner_, PropertyChangeMask);
    XSelectInput(dpy, root_, SubstructureNotifyMask);
    clipboard_ = XInternAtom(dpy, "CLIPBOARD", False);
    XSync(dpy, False);
  }

  int width() const { return width_; }
  int height() const { return height_; }

  Rgb pixel(int x, int y) {
    XImage* img = XGetImage(dpy_, root_, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return {};
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
  }

  std::vector<Rgb> row(int x, int y, int w) {
    std::vector<Rgb> out;
    XImage* img = XGetImage(dpy_, root_, x, y, static_cast<unsigned>(w), 1, AllPlanes, ZPixmap);
    if (!img) return out;
    for (int i = 0; i < w; ++i) {
      unsigned long p = XGetPixel(img, i, 0);
      out.push_back({static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                     static_cast<int>(p & 0xff)});
    }
    XDestroyImage(img);
    return out;
  }

  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, sym), down ? True : False, 0);
  }
  // The screenshot shortcut; the moment the last key goes down.
  Clock::time_point press_shortcut() {
    key(XK_Super_L, true);
    key(XK_Shift_L, true);
    XSync(dpy_, False);
    key(XK_z, true);
    XSync(dpy_, False);
    auto t0 = Clock::now();
    key(XK_z, false);
    key(XK_Shift_L, false);
    key(XK_Super_L, false);
    XFlush(dpy_);
    return t0;
  }
  void tap(KeySym sym) {
    key(sym, true);
    key(sym, false);
    XSync(dpy_, False);
  }

  void move(int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, 0);
    XSync(dpy_, False);
  }
  void button(bool down) {
    XTestFakeButtonEvent(dpy_, 1, down ? True : False, 0);
    XSync(dpy_, False);
  }
  void drag(int x0, int y0, int x1, int y1) {
    move(x0, y0);
    sleep_ms(60);
    button(true);
    for (int i = 1; i <= 10; ++i) {
      move(x0 + (x1 - x0) * i / 10, y0 + (y1 - y0) * i / 10);
      sleep_ms(15);
    }
    button(false);
  }
  void click(int x, int y) {
    move(x, y);
    sleep_ms(40);
    button(true);
    button(false);
  }
  // A double click; the moment the second button goes up.
  Clock::time_point double_click(int x, int y) {
    move(x, y);
    sleep_ms(120);
    button(true);
    button(false);
    sleep_ms(60);
    button(true);
    button(false);
    return Clock::now();
  }

  // Takes the CLIPBOARD (drops a SelectionClear still queued from before).
  bool own_clipboard() {
    XSetSelectionOwner(dpy_, clipboard_, owner_, CurrentTime);
    XSync(dpy_, False);
    XEvent ev;
    while (XCheckTypedWindowEvent(dpy_, owner_, SelectionClear, &ev)) {
    }
    return XGetSelectionOwner(dpy_, clipboard_) == owner_;
  }
  // Waits until another client takes the CLIPBOARD; its moment, or nothing.
  std::optional<Clock::time_point> wait_clipboard_taken(double timeout_ms) {
    const auto end = Clock::now() + std::chrono::microseconds(static_cast<long>(timeout_ms * 1000));
    const int fd = ConnectionNumber(dpy_);
    for (;;) {
      XEvent ev;
      if (XCheckTypedWindowEvent(dpy_, owner_, SelectionClear, &ev)) return Clock::now();
      if (Clock::now() > end) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 1);
      XEventsQueued(dpy_, QueuedAfterReading);
    }
  }

  // Map notices of top-level windows since the last call (the window manager's
  // frames and override-redirect windows are children of the root).
  std::optional<Clock::time_point> take_map_notice() {
    std::optional<Clock::time_point> first;
    XEvent ev;
    while (XCheckTypedWindowEvent(dpy_, root_, MapNotify, &ev))
      if (!first) first = Clock::now();
    return first;
  }
  void drop_notices() {
    XSync(dpy_, False);
    XEvent ev;
    while (XCheckMaskEvent(dpy_, SubstructureNotifyMask, &ev)) {
    }
  }

 private:
  Display* dpy_;
  ::Window root_;
  ::Window owner_ = 0;
  Atom clipboard_ = 0;
  int width_ = 0, height_ = 0;
};

// The spot the probe watches: a small window of its own near the monitor's
// top-left corner, kept below every other window and painted a new colour
// before every capture. So a panel that
// comes up showing its last frame (the capture before) does not count as the
// new picture painted.
class Patch {
 public:
  static constexpr int kX = 40, kY = 40, kSize = 120;
  Patch(Display* dpy) : dpy_(dpy) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0;
    win_ = XCreateWindow(dpy, DefaultRootWindow(dpy), kX, kY, kSize, kSize, 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapWindow(dpy, win_);
    next();
  }
  // The next colour: bright enough that its dimmed form stands apart from
  // every other colour of the cycle, dimmed or not.
  void next() {
    static const Rgb kColours[] = {{230, 70, 70}, {70, 230, 70}, {70, 70, 230}, {230, 230, 70}, {70, 230, 230}, {230, 70, 230}};
    colour_ = kColours[n_++ % 6];
    XSetWindowBackground(dpy_, win_, (static_cast<unsigned long>(colour_.r) << 16) | (colour_.g << 8) | colour_.b);
    XClearWindow(dpy_, win_);
    XLowerWindow(dpy_, win_);
    XSync(dpy_, False);
  }
  Rgb colour() const { return colour_; }
  int spot_x() const { return kX + kSize / 2; }
  int spot_y() const { return kY + kSize / 2; }

 private:
  Display* dpy_;
  ::Window win_ = 0;
  Rgb colour_;
  int n_ = 0;
};

bool shows_dimmed(Probe& p, const Patch& s) {
  return max_diff(p.pixel(s.spot_x(), s.spot_y()), dimmed(s.colour())) <= 4;
}
bool shows_plain(Probe& p, const Patch& s) { return max_diff(p.pixel(s.spot_x(), s.spot_y()), s.colour()) <= 2; }

bool wait_until(const std::function<bool()>& cond, double timeout_ms, double step_ms = 5) {
  auto t0 = Clock::now();
  while (elapsed_ms(t0) < timeout_ms) {
    if (cond()) return true;
    sleep_ms(step_ms);
  }
  return cond();
}

// The capture file's folder, found below TMPDIR once the first capture is there.
std::optional<fs::path> capture_folder(const fs::path& tmp) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(tmp, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("screenshot_bg_") && name.ends_with(".png")) return it->path().parent_path();
  }
  return std::nullopt;
}

// Notices of a file landing in the folder (written whole and renamed in, or
// closed after writing).
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& dir) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~FolderWatch() {
    if (fd_ >= 0) close(fd_);
  }
  // The first capture file that landed since the last call.
  std::optional<Clock::time_point> take() {
    std::optional<Clock::time_point> first;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len && std::string(e->name).starts_with("screenshot_bg_") && !first) first = Clock::now();
        p += sizeof(inotify_event) + e->len;
      }
    }
    return first;
  }

 private:
  int fd_ = -1;
};

pid_t spawn(const std::vector<std::string>& argv, const std::string& out_file = "/dev/null") {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (out_file == "/dev/null" ? out_file : out_file + ".err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Box {
  int x, y, w, h;
};

void print_row(const char* what, double ours, const char* target, const char* peer_name, double peer) {
  std::printf("  %-46s %8.1f ms", what, ours);
  if (target) std::printf("   target %-9s", target);
  if (peer_name && peer > 0) std::printf("   %s %.1f ms, ratio %.2f", peer_name, peer, ours / peer);
  std::printf("\n");
}

// The desk's font DPI as X resources give it ("Xft.dpi"), or "96" when they
// name none (GTK's own default then).
std::string font_dpi(Display* dpy) {
  const char* all = XResourceManagerString(dpy);
  std::istringstream lines(all ? all : "");
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("Xft.dpi:")) continue;
    const auto v = line.find_first_not_of(" \t", 8);
    if (v != std::string::npos) return line.substr(v);
  }
  return "96";
}

int fail(const char* why) {
  std::fprintf(stderr, "road_bench: %s\n", why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s EXE WORK_DIR RUNS TARGET_PAINT_MS\n", argv[0]);
    return 2;
  }
  const std::string exe = argv[1];
  const fs::path work = argv[2];
  const int runs = std::max(1, std::atoi(argv[3]));
  const std::string paint_target = std::string("≤ ") + argv[4] + " ms";
  const char* tmpdir = std::getenv("TMPDIR");
  if (!tmpdir) return fail("TMPDIR must name the program's private temporary folder");

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return fail("cannot open the display");
  int ev_base, err_base, major, minor;
  if (!XTestQueryExtension(dpy, &ev_base, &err_base, &major, &minor)) return fail("no XTest on this display");
  Probe probe(dpy);
  Patch spot(dpy);

  const fs::path app_out = work / "road_app.out";
  const pid_t app = spawn({exe}, app_out.string());
  if (app < 0) return fail("cannot start the program");
  auto end_app = [&] {
    kill(app, SIGTERM);
    int st;
    waitpid(app, &st, 0);
  };
  auto app_alive = [&] { return waitpid(app, nullptr, WNOHANG) == 0; };

  // Started: set-up has run once the device id is printed.
  if (!wait_until([&] { return slurp(app_out).find("deviceId:") != std::string::npos || !app_alive(); }, 60000, 50) ||
      !app_alive()) {
    end_app();
    return fail("the program did not start");
  }
  // Ready: the capture page declines a press until it has loaded.
  bool ready = false;
  for (int i = 0; i < 60 && !ready; ++i) {
    probe.press_shortcut();
    ready = wait_until([&] { return shows_dimmed(probe, spot); }, 1000);
  }
  if (!ready) {
    end_app();
    return fail("no capture panel appeared after 60 presses");
  }
  probe.tap(XK_Escape);
  wait_until([&] { return shows_plain(probe, spot); }, 5000);
  // The first capture file lands behind its panel, maybe after the Escape.
  std::optional<fs::path> folder;
  wait_until([&] { return (folder = capture_folder(tmpdir)).has_value(); }, 5000);
  if (!folder) {
    end_app();
    return fail("no capture file below TMPDIR");
  }
  FolderWatch watch(*folder);
  sleep_ms(500);

  // ---- key press → panel painted ------------------------------------------
  std::vector<double> to_file, to_map, to_paint;
  // ROAD_REST_MS: a rest before each press, for the first capture after the
  // program has let go of its memory (its quiet time is 10 s).
  const char* rest_env = std::getenv("ROAD_REST_MS");
  const double rest_ms = rest_env ? std::atof(rest_env) : 0;
  for (int i = 0; i < runs; ++i) {
    if (rest_ms > 0) sleep_ms(rest_ms);
    spot.next();
    watch.take();
    probe.drop_notices();
    const auto t0 = probe.press_shortcut();
    std::optional<Clock::time_point> t_file, t_map;
    bool painted = false;
    while (elapsed_ms(t0) < 5000) {
      if (!t_file) t_file = watch.take();
      if (!t_map) t_map = probe.take_map_notice();
      if (shows_dimmed(probe, spot)) {
        painted = true;
        break;
      }
      sleep_ms(0.3);
    }
    const double paint_ms = elapsed_ms(t0);
    if (!t_map) t_map = probe.take_map_notice();
    if (!painted) {
      end_app();
      return fail("the dimmed picture did not appear within 5 s");
    }
    to_paint.push_back(paint_ms);
    // The panel is on screen from its first frame, before the window manager
    // has given it the keyboard: a hand needs this long to react anyway. The
    // file is written behind the panel and may land after the paint: it is
    // waited for before the Escape, so the next press starts clean.
    const auto seen = Clock::now();
    while (elapsed_ms(seen) < kReactMs || (!t_file && elapsed_ms(t0) < 5000)) {
      if (!t_file) t_file = watch.take();
      sleep_ms(0.3);
    }
    if (t_file) to_file.push_back(std::chrono::duration<double, std::milli>(*t_file - t0).count());
    if (t_map) to_map.push_back(std::chrono::duration<double, std::milli>(*t_map - t0).count());
    probe.tap(XK_Escape);
    if (!wait_until([&] { return shows_plain(probe, spot); }, 5000)) {
      end_app();
      return fail("the capture panel did not go away on Escape");
    }
    sleep_ms(400);
  }

  // ---- double click → CLIPBOARD taken ---------------------------------------
  const int W = probe.width(), H = probe.height();
  const Box region{(W - 1200) / 2, std::max(60, (H - 800) / 2 - 60), 1200, 800};
  auto start_capture = [&]() {
    spot.next();
    probe.press_shortcut();
    return wait_until([&] { return shows_dimmed(probe, spot); }, 5000);
  };
  auto drag_region = [&] {
    probe.drag(region.x, region.y, region.x + region.w, region.y + region.h);
    // Settled: the toolbar stands under the region (its bar colour, dark or light).
    const int row_y = region.y + region.h + 10 + 22;
    int left = -1;
    wait_until(
        [&] {
          auto px = probe.row(region.x, row_y, region.w);
          for (int i = 0; i < static_cast<int>(px.size()); ++i)
            if (max_diff(px[i], {0x2c, 0x2c, 0x2c}) <= 3 || max_diff(px[i], {0xf7, 0xf7, 0xf7}) <= 3) {
              left = region.x + i;
              return true;
            }
          return false;
        },
        3000, 10);
    return left;
  };
  auto end_capture = [&] { return wait_until([&] { return shows_plain(probe, spot); }, 5000); };

  std::vector<double> copy_plain, copy_drawn;
  for (int drawn = 0; drawn < 2; ++drawn) {
    for (int i = 0; i < runs; ++i) {
      if (!start_capture()) {
        end_app();
        return fail("no capture panel for the copy");
      }
      sleep_ms(200);
      const int toolbar_left = drag_region();
      if (toolbar_left < 0) {
        end_app();
        return fail("no toolbar under the region");
      }
      int click_x = region.x + region.w / 2;
      int click_y = region.y + region.h / 2;
      if (drawn) {
        // The first button is the rectangle tool; then a rectangle in the editor.
        probe.click(toolbar_left + 8 + 18, region.y + region.h + 10 + 22);
        sleep_ms(1200);
        probe.drag(region.x + 100, region.y + 80, region.x + 400, region.y + 250);
        sleep_ms(400);
        click_x = region.x + 900;
        click_y = region.y + 600;
      } else {
        sleep_ms(200);
      }
      if (!probe.own_clipboard()) {
        end_app();
        return fail("cannot take the CLIPBOARD");
      }
      const auto t0 = probe.double_click(click_x, click_y);
      auto taken = probe.wait_clipboard_taken(5000);
      if (!taken) {
        end_app();
        return fail("the program did not take the CLIPBOARD within 5 s");
      }
      (drawn ? copy_drawn : copy_plain).push_back(std::chrono::duration<double, std::milli>(*taken - t0).count());
      if (!end_capture()) {
        end_app();
        return fail("the capture panel did not go away after the copy");
      }
      sleep_ms(2800);  // the toast goes
    }
  }

  // ---- the peers, on the same screen in the same run ------------------------
  // The program's last copy, as the PNG xclip is handed.
  const fs::path clip_png = work / "road_clip.png";
  {
    pid_t out = spawn({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, clip_png.string());
    int st;
    waitpid(out, &st, 0);
  }
  end_app();
  if (fs::file_size(clip_png) == 0) return fail("the clipboard held no PNG after the copy");

  const fs::path scrot_file = work / "road_scrot.png";
  const double scrot = bench::median_ms(runs, [&] { return bench::run_program({"scrot", "-o", scrot_file.string()}); });
  std::vector<double> xclip_ms;
  for (int i = 0; i <= runs; ++i) {
    if (!probe.own_clipboard()) return fail("cannot take the CLIPBOARD for xclip");
    const auto t0 = Clock::now();
    pid_t x = spawn({"xclip", "-selection", "clipboard", "-t", "image/png", "-i", clip_png.string()});
    auto taken = probe.wait_clipboard_taken(5000);
    int st;
    waitpid(x, &st, 0);
    if (!taken) return fail("xclip did not take the CLIPBOARD");
    if (i > 0) xclip_ms.push_back(std::chrono::duration<double, std::milli>(*taken - t0).count());
  }
  probe.own_clipboard();  // the last xclip ends once it loses the CLIPBOARD

  std::printf("screen %dx%d, one monitor, Xft.dpi %s, medians of %d runs\n", W, H, font_dpi(dpy).c_str(), runs);
  print_row("key press → capture file replaced", median(to_file), nullptr, "scrot, whole program:", scrot);
  print_row("key press → panel mapped", median(to_map), nullptr, nullptr, 0);
  print_row("key press → dimmed picture painted", median(to_paint), paint_target.c_str(), "scrot:", scrot);
  print_row("double click 1200×800 → CLIPBOARD taken", median(copy_plain), "≤ 60 ms", "xclip -i:",
            median(xclip_ms));
  print_row("  with a rectangle drawn", median(copy_drawn), "≤ 120 ms", "xclip -i:", median(xclip_ms));
  XCloseDisplay(dpy);
  return 0;
}
