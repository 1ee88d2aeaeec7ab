// Start-up timed from outside by a small X client of our own: it watches the
// screen's window tree, starts the program, notes when its main window (a
// top-level window 400 pixels wide) is mapped and viewable, then reads that
// window's area from the screen until the area holds more than one colour: the
// program's first paint.
//
//   startup_probe [--result-fd N] [--every MS] [--save DIR] [--verbose] EXE [ARGS...]
//
// The area is read each time the X server tells (DAMAGE, on the root window)
// that something was drawn on the screen, and every 100 ms without such news;
// --every MS (or a server without DAMAGE: 2 ms) reads it every MS instead.
// Read on news, the area is read some 15 times a start-up instead of some 250
// (every 2 ms): the probe's CPU falls from ~100 ms to ~15 ms a run, and the X
// server, which draws the program's windows too, copies the area that much
// less often.
//
// The program gets this probe's environment and its standard input, output
// and error; it is this probe's child for as long as it runs. Once painted,
// the probe writes one line of JSON to fd N (1 unless told):
//
//   {"pid":1234,"mapped_ms":612.3,"painted_ms":987.6,"x":..,"y":..,"width":..,
//    "height":..,"looks":..,"probe_cpu_ms":..}
//
// (milliseconds since just before the program was spawned; the window's
// geometry in screen pixels) and then only waits for the program: SIGTERM,
// SIGINT and SIGHUP are passed on to it, and the probe ends as the program
// ends (the same status, or the same signal). When the program ends before
// painting, or nothing is painted within 60 s, the line is
// {"pid":..,"error":"...","status":..} (or "signal"), the program is ended and
// the probe's status is 3.
//
// Painted: the area inside the window, 10 pixels in from each side, has a
// grey (Rec. 709 luma of the 8-bit values, on a 0..1 scale) whose standard
// deviation over the area is above 0.02. A look costs one XShmGetImage of the
// area (XGetImage without MIT-SHM) and one pass over it.
//
// --save DIR writes the last look that was not painted and the first that was
// to DIR/before.ppm and DIR/painted.ppm, to see that the rule marks the right
// moment. --verbose tells the window-tree events and the looks on stderr.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "x_screen.h"

extern char** environ;

namespace {
using bench::Clock;
using bench::elapsed_ms;
using bench::Geometry;
using bench::Grabber;
using bench::grey_deviation;
using bench::on_x_error;
using bench::x_errors;

constexpr int kMainWidth = 400;
constexpr int kInset = 10;
constexpr double kPaintedDeviation = 0.02;
constexpr double kDeadlineMs = 60000;
// Without a change on the screen, the area is looked at this often anyway.
constexpr double kQuietLookMs = 100;

bool verbose = false;

volatile sig_atomic_t child_pid = 0;
void pass_on(int sig) {
  if (child_pid > 0) kill(child_pid, sig);
}

double cpu_ms() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

bool save_ppm(const std::string& file, const std::vector<uint32_t>& px, int w, int h) {
  if (px.empty()) return false;
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  for (uint32_t p : px) {
    const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                  static_cast<unsigned char>(p)};
    std::fwrite(rgb, 1, 3, f);
  }
  return std::fclose(f) == 0;
}

// The program's top-level windows as the window tree tells them: windows made
// on the root window, followed into the frames a window manager puts them in.
class Watcher {
 public:
  explicit Watcher(Display* dpy) : dpy_(dpy), root_(DefaultRootWindow(dpy)) {
    pid_atom_ = XInternAtom(dpy, "_NET_WM_PID", False);
    XSelectInput(dpy, root_, SubstructureNotifyMask);
    XSync(dpy, False);
  }

  // Takes the queued events.
  void drain() {
    while (XPending(dpy_)) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      switch (ev.type) {
        case CreateNotify: {
          const auto& e = ev.xcreatewindow;
          if (e.parent != root_) break;
          tell("create", e.window, e.parent, e.width, e.height);
          // A frame of the window manager or a window of a client: either
          // may end up holding the main window.
          XSelectInput(dpy_, e.window, SubstructureNotifyMask);
          if (!e.override_redirect) candidates_.insert(e.window);
          break;
        }
        case ReparentNotify: {
          const auto& e = ev.xreparent;
          tell("reparent", e.window, e.parent, 0, 0);
          if (e.parent != root_) {
            XSelectInput(dpy_, e.parent, SubstructureNotifyMask);
            candidates_.insert(e.window);
          }
          break;
        }
        case DestroyNotify:
          tell("destroy", ev.xdestroywindow.window, 0, 0, 0);
          candidates_.erase(ev.xdestroywindow.window);
          break;
        case MapNotify:
          tell("map", ev.xmap.window, ev.xmap.event, 0, 0);
          break;
        case ConfigureNotify: {
          const auto& e = ev.xconfigure;
          tell("configure", e.window, e.event, e.width, e.height);
          break;
        }
        default:
          if (ev.type == damage_event) damaged = true;
          break;
      }
    }
  }

  // The main window once it is mapped and viewable: one of the program's
  // top-level windows, `kMainWidth` wide.
  std::optional<::Window> find_main(pid_t pid) {
    for (::Window w : candidates_) {
      XWindowAttributes a;
      const int errors = x_errors;
      if (!XGetWindowAttributes(dpy_, w, &a) || x_errors != errors) continue;
      if (a.map_state != IsViewable || a.width != kMainWidth || a.override_redirect) continue;
      if (pid_of(w) != pid) continue;
      return w;
    }
    return std::nullopt;
  }

  // The window's geometry in screen pixels; nothing once it is gone or hidden.
  std::optional<Geometry> geometry(::Window w) {
    XWindowAttributes a;
    const int errors = x_errors;
    if (!XGetWindowAttributes(dpy_, w, &a) || a.map_state != IsViewable) return std::nullopt;
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(dpy_, w, root_, 0, 0, &x, &y, &child);
    if (x_errors != errors) return std::nullopt;
    return Geometry{x, y, a.width, a.height};
  }

  // The DAMAGE extension's notice (0 without it), and whether one came since
  // the flag was last cleared.
  int damage_event = 0;
  bool damaged = false;

 private:
  long pid_of(::Window w) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(dpy_, w, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
            Success &&
        data && n == 1 && format == 32)
      pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
  }
  void tell(const char* what, ::Window w, ::Window parent, int width, int height) {
    if (verbose)
      std::fprintf(stderr, "startup_probe: %8.1f ms %-9s 0x%lx in 0x%lx %dx%d\n", elapsed_ms(t0), what, w, parent,
                   width, height);
  }

 public:
  Clock::time_point t0 = Clock::now();

 private:
  Display* dpy_;
  ::Window root_;
  Atom pid_atom_;
  std::set<::Window> candidates_;
};

pid_t spawn(char** argv, int result_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (result_fd > 2) posix_spawn_file_actions_addclose(&actions, result_fd);
  // The program starts with the signals as a shell would leave them.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    out += c;
  }
  return out + "\"";
}

void write_line(int fd, const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

// How a waited-for status reads in the result line.
std::string status_fields(int status) {
  char buf[64];
  if (WIFSIGNALED(status))
    std::snprintf(buf, sizeof buf, "\"signal\":%d", WTERMSIG(status));
  else
    std::snprintf(buf, sizeof buf, "\"status\":%d", WEXITSTATUS(status));
  return buf;
}

// Ends the program: asked first, then made to.
void end_program(pid_t pid) {
  kill(pid, SIGTERM);
  const auto since = Clock::now();
  while (elapsed_ms(since) < 5000) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

int usage(const char* self) {
  std::fprintf(stderr, "usage: %s [--result-fd N] [--every MS] [--save DIR] [--verbose] EXE [ARGS...]\n", self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int result_fd = 1;
  double every_ms = 0;
  std::string save_dir;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string opt = argv[i];
    if (opt == "--") {
      ++i;
      break;
    }
    if (opt == "--verbose") {
      verbose = true;
    } else if ((opt == "--result-fd" || opt == "--save" || opt == "--every") && i + 1 < argc) {
      if (opt == "--every") {
        every_ms = std::atof(argv[++i]);
        if (every_ms <= 0) return usage(argv[0]);
      } else if (opt == "--save") {
        save_dir = argv[++i];
      } else {
        char* end = nullptr;
        result_fd = static_cast<int>(std::strtol(argv[++i], &end, 10));
        if (*end || result_fd < 1 || fcntl(result_fd, F_GETFD) < 0) {
          std::fprintf(stderr, "startup_probe: --result-fd %s is not an open descriptor\n", argv[i]);
          return 2;
        }
      }
    } else {
      return usage(argv[0]);
    }
  }
  if (i >= argc) return usage(argv[0]);
  char** program = argv + i;

  XSetErrorHandler(on_x_error);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "startup_probe: cannot open the display %s\n", std::getenv("DISPLAY") ?: "(DISPLAY unset)");
    return 2;
  }
  const int screen_w = DisplayWidth(dpy, DefaultScreen(dpy));
  const int screen_h = DisplayHeight(dpy, DefaultScreen(dpy));
  Watcher watcher(dpy);
  int damage_error = 0;
  const bool use_damage = every_ms == 0 && XDamageQueryExtension(dpy, &watcher.damage_event, &damage_error);
  watcher.damage_event += XDamageNotify;
  if (every_ms == 0 && !use_damage) every_ms = 2;
  Damage damage = 0;
  auto last_look = Clock::now();
  const char* why = "every";
  std::optional<Grabber> grabber(std::in_place, dpy);

  struct sigaction sa{};
  sa.sa_handler = pass_on;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);

  const auto t0 = Clock::now();
  watcher.t0 = t0;
  const pid_t pid = spawn(program, result_fd);
  if (pid < 0) {
    std::fprintf(stderr, "startup_probe: cannot start %s: %s\n", program[0], std::strerror(errno));
    return 2;
  }
  child_pid = pid;
  const double cpu0 = cpu_ms();

  auto give_up = [&](const std::string& why, std::optional<int> status) {
    std::string line = "{\"pid\":" + std::to_string(pid) + ",\"error\":" + json_text(why);
    if (status) line += "," + status_fields(*status);
    write_line(result_fd, line + "}");
    std::fprintf(stderr, "startup_probe: %s\n", why.c_str());
    if (!status) end_program(pid);
    return 3;
  };

  ::Window main_window = 0;
  double mapped_ms = -1;
  Geometry geometry;
  int looks = 0;
  std::vector<uint32_t> before;
  Geometry before_area;
  const int fd = ConnectionNumber(dpy);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      const char* quiet =
          WIFEXITED(status) && WEXITSTATUS(status) == 0 ? " (a quiet status 0: another instance of it may be running)" : "";
      return give_up(std::string("the program ended (") + (WIFSIGNALED(status) ? "signal " : "status ") +
                         std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status)) +
                         ") before its main window was painted" + quiet,
                     status);
    }
    if (elapsed_ms(t0) > kDeadlineMs)
      return give_up(main_window ? "the main window was not painted within 60 s"
                                 : "no main window (400 pixels wide) was mapped within 60 s",
                     std::nullopt);

    if (!main_window) {
      // Until the window is there, the probe sleeps on the window tree's
      // events (and looks again every 20 ms for the program's end).
      pollfd p{fd, POLLIN, 0};
      if (!XPending(dpy)) poll(&p, 1, 20);
      watcher.drain();
      main_window = watcher.find_main(pid).value_or(0);
      if (!main_window) continue;
      mapped_ms = elapsed_ms(t0);
      if (use_damage && !damage) {
        // Any drawing on the screen from here on is told; the first look
        // comes at once.
        damage = XDamageCreate(dpy, DefaultRootWindow(dpy), XDamageReportNonEmpty);
        watcher.damaged = true;
      }
    }

    watcher.drain();
    if (use_damage) {
      if (!watcher.damaged && elapsed_ms(last_look) < kQuietLookMs) {
        pollfd p{fd, POLLIN, 0};
        if (!XPending(dpy)) poll(&p, 1, 20);
        continue;
      }
      // Cleared before the look: drawing after it is told again.
      why = watcher.damaged ? "damage" : "quiet";
      watcher.damaged = false;
      XDamageSubtract(dpy, damage, None, None);
    }
    const auto g = watcher.geometry(main_window);
    if (!g) {
      // Unmapped or gone again: looked for anew.
      main_window = 0;
      continue;
    }
    geometry = *g;
    Geometry area{g->x + kInset, g->y + kInset, g->width - 2 * kInset, g->height - 2 * kInset};
    // Only the part on the screen can be read.
    const int x2 = std::min(area.x + area.width, screen_w), y2 = std::min(area.y + area.height, screen_h);
    area.x = std::max(area.x, 0);
    area.y = std::max(area.y, 0);
    area.width = x2 - area.x;
    area.height = y2 - area.y;
    if (area.width > 0 && area.height > 0) {
      last_look = Clock::now();
      if (const auto* px = grabber->look(area)) {
        const double at = elapsed_ms(t0);
        ++looks;
        const size_t n = static_cast<size_t>(area.width) * area.height;
        const double dev = grey_deviation(px, n);
        if (verbose) std::fprintf(stderr, "startup_probe: %8.1f ms look      deviation %.4f (%s), window %dx%d+%d+%d\n",
                                  at, dev, why, geometry.width, geometry.height, geometry.x, geometry.y);
        if (dev > kPaintedDeviation) {
          const double probe_cpu = cpu_ms() - cpu0;
          if (!save_dir.empty()) {
            save_ppm(save_dir + "/before.ppm", before, before_area.width, before_area.height);
            save_ppm(save_dir + "/painted.ppm", std::vector<uint32_t>(px, px + n), area.width, area.height);
            std::fprintf(stderr, "startup_probe: painted at %.1f ms, deviation %.4f, area %dx%d+%d+%d\n", at, dev,
                         area.width, area.height, area.x, area.y);
          }
          char line[512];
          std::snprintf(line, sizeof line,
                        "{\"pid\":%d,\"mapped_ms\":%.1f,\"painted_ms\":%.1f,\"x\":%d,\"y\":%d,\"width\":%d,"
                        "\"height\":%d,\"looks\":%d,\"probe_cpu_ms\":%.1f}",
                        pid, mapped_ms, at, geometry.x, geometry.y, geometry.width, geometry.height, looks, probe_cpu);
          write_line(result_fd, line);
          break;
        }
        if (!save_dir.empty()) {
          before.assign(px, px + n);
          before_area = area;
        }
      }
    }
    if (!use_damage) std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(every_ms * 1000)));
  }

  // Done watching: the probe lets go of the screen and stays the program's
  // parent until it ends.
  grabber.reset();
  if (damage) XDamageDestroy(dpy, damage);
  XCloseDisplay(dpy);
  if (result_fd > 2) close(result_fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
