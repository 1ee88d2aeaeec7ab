// The main window's gallery driven and watched from outside, for
// bench/gallery_scale.mjs: an X client of our own that sends the pointer's
// moves, clicks and wheel turns with XTest and reads boxes of the screen each
// time the X server tells (DAMAGE) that something was drawn, and every 20 ms
// without such news.
//
//   gallery_probe
//
// Commands come on standard input, one a line; each is answered with one line
// of JSON on standard output. Times are CLOCK_MONOTONIC milliseconds (the
// clock of Node's process.hrtime), boxes are X Y W H in screen pixels.
//
//   window PID W H TIMEOUT       a viewable top-level window of PID, W x H,
//                                once its area holds more than one colour:
//                                {"t","x","y","id"}
//   screenful X Y W H TIMEOUT    the box's tiles all painted: {"t","blank","picture"}
//   steady X Y W H QUIET TIMEOUT the box unchanged for QUIET ms: {"t","blank"}
//   burst PX PY BUTTON N GAP CX CY CH X Y W H
//                                N wheel turns (BUTTON 4 up, 5 down) GAP ms
//                                apart with the pointer at PX PY. "moved": the
//                                first change of the column CX, CY..CY+CH (the
//                                tiles' left edges, which a picture coming in
//                                leaves alone) after the first turn; "settled":
//                                the column's last change, once it has not
//                                changed for 150 ms; "blank": blank pixels of
//                                the box 500 ms after that: {"t0","moved","settled","blank"}
//   move X Y / click X Y         {"t"}, t when sent
//   color X Y W H RRGGBB MIN TIMEOUT
//                                at least MIN pixels of the colour in the box: {"t","n"}
//   quit
//
// A failed wait answers {"error":"..."}.
//
// Pixels: "blank" is the grey of an empty tile or its placeholder (#dedede
// and #dddddd, within 3); "picture" a pixel whose channels lie more than 40
// apart (the benchmark's thumbnails are colourful; the page's own colours
// are greys, apart from the floating button, which no box holds). A box
// holds its screenful once it shows at least 10,000 picture pixels and fewer
// than 300 blank ones.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "x_screen.h"

namespace {
using bench::Geometry;
using bench::Grabber;
using bench::x_errors;

constexpr double kQuietLookMs = 20;
constexpr int kBlankMax = 300;
constexpr int kPictureMin = 10000;
constexpr double kSettleMs = 150;
constexpr double kAfterSettleMs = 500;

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

bool blank(uint32_t p) {
  const int r = p >> 16 & 0xff, g = p >> 8 & 0xff, b = p & 0xff;
  return r >= 218 && r <= 225 && std::abs(r - g) <= 2 && std::abs(g - b) <= 2;
}
bool picture(uint32_t p) {
  const int r = p >> 16 & 0xff, g = p >> 8 & 0xff, b = p & 0xff;
  return std::max({r, g, b}) - std::min({r, g, b}) > 40;
}
bool near_color(uint32_t p, uint32_t want) {
  for (int s : {16, 8, 0})
    if (std::abs(static_cast<int>(p >> s & 0xff) - static_cast<int>(want >> s & 0xff)) > 6) return false;
  return true;
}

struct Counts {
  int blank = 0, picture = 0;
};
Counts count(const uint32_t* px, const Geometry& box) {
  Counts c;
  const size_t n = static_cast<size_t>(box.width) * box.height;
  for (size_t i = 0; i < n; ++i) {
    if (blank(px[i])) ++c.blank;
    else if (picture(px[i])) ++c.picture;
  }
  return c;
}

class Probe {
 public:
  explicit Probe(Display* dpy) : dpy_(dpy), root_(DefaultRootWindow(dpy)), grabber_(dpy) {
    int error = 0;
    has_damage_ = XDamageQueryExtension(dpy, &damage_event_, &error);
    if (has_damage_) damage_ = XDamageCreate(dpy, root_, XDamageReportNonEmpty);
    pid_atom_ = XInternAtom(dpy, "_NET_WM_PID", False);
    XSync(dpy, False);
  }

  // A copy of the box as it shows now; empty when it cannot be read.
  std::vector<uint32_t> look(const Geometry& box) {
    const uint32_t* px = grabber_.look(box);
    if (!px) return {};
    return std::vector<uint32_t>(px, px + static_cast<size_t>(box.width) * box.height);
  }

  // Waits until the screen may have changed: a DAMAGE notice, or `most` ms.
  void wait_for_drawing(double most = kQuietLookMs) {
    const double until = now_ms() + most;
    for (;;) {
      while (XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (has_damage_ && ev.type == damage_event_ + XDamageNotify) {
          XDamageSubtract(dpy_, damage_, None, None);
          return;
        }
      }
      const double left = until - now_ms();
      if (left <= 0) return;
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left) + 1);
    }
  }

  void move(int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, 0);
    XFlush(dpy_);
  }
  void button(unsigned b) {
    XTestFakeButtonEvent(dpy_, b, True, 0);
    XTestFakeButtonEvent(dpy_, b, False, 0);
    XFlush(dpy_);
  }

  // The viewable windows of `pid` sized w x h, among the root's children and
  // theirs (a window manager's frames hold the clients).
  std::optional<::Window> find_window(long pid, int w, int h) {
    std::vector<::Window> todo{root_};
    for (int depth = 0; depth < 3 && !todo.empty(); ++depth) {
      std::vector<::Window> next;
      for (::Window parent : todo) {
        ::Window r, p, *kids = nullptr;
        unsigned n = 0;
        const int errors = x_errors;
        if (!XQueryTree(dpy_, parent, &r, &p, &kids, &n) || x_errors != errors) continue;
        for (unsigned i = 0; i < n; ++i) {
          XWindowAttributes a;
          if (!XGetWindowAttributes(dpy_, kids[i], &a) || a.map_state != IsViewable) continue;
          if (a.width == w && a.height == h && pid_of(kids[i]) == pid) {
            const ::Window found = kids[i];
            XFree(kids);
            return found;
          }
          next.push_back(kids[i]);
        }
        if (kids) XFree(kids);
      }
      todo = std::move(next);
    }
    return std::nullopt;
  }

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

  Display* dpy_;
  ::Window root_;
  Grabber grabber_;
  bool has_damage_ = false;
  int damage_event_ = 0;
  Damage damage_ = 0;
  Atom pid_atom_;
};

std::string error(const std::string& why) { return "{\"error\":\"" + why + "\"}"; }

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

bool same(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] & 0xffffff) != (b[i] & 0xffffff)) return false;
  return true;
}

// Pixels that differ by more than 24 in a channel.
int changed(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return static_cast<int>(std::max(a.size(), b.size()));
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int s : {16, 8, 0})
      if (std::abs(static_cast<int>(a[i] >> s & 0xff) - static_cast<int>(b[i] >> s & 0xff)) > 24) {
        ++n;
        break;
      }
  return n;
}

std::string run(Probe& probe, const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd == "move" || cmd == "click") {
    int x, y;
    if (!(in >> x >> y)) return error("move/click X Y");
    probe.move(x, y);
    if (cmd == "click") probe.button(1);
    return fmt("{\"t\":%.1f}", now_ms());
  }
  if (cmd == "window") {
    long pid;
    int w, h;
    double timeout;
    if (!(in >> pid >> w >> h >> timeout)) return error("window PID W H TIMEOUT");
    const double end = now_ms() + timeout;
    while (now_ms() < end) {
      if (auto win = probe.find_window(pid, w, h)) {
        if (auto g = probe.geometry(*win)) {
          const auto px = probe.look(*g);
          if (!px.empty() && bench::grey_deviation(px.data(), px.size()) > 0.02)
            return fmt("{\"t\":%.1f,\"x\":%d,\"y\":%d,\"id\":%lu}", now_ms(), g->x, g->y, *win);
        }
        probe.wait_for_drawing();
      } else {
        usleep(5000);
      }
    }
    return error("no such window painted in time");
  }
  if (cmd == "screenful" || cmd == "steady" || cmd == "color") {
    Geometry box;
    if (!(in >> box.x >> box.y >> box.width >> box.height)) return error(cmd + " X Y W H ...");
    double quiet = 0, timeout = 0;
    uint32_t color = 0;
    int min = 0;
    if (cmd == "steady" && !(in >> quiet >> timeout)) return error("steady X Y W H QUIET TIMEOUT");
    if (cmd == "screenful" && !(in >> timeout)) return error("screenful X Y W H TIMEOUT");
    if (cmd == "color") {
      std::string hex;
      if (!(in >> hex >> min >> timeout)) return error("color X Y W H RRGGBB MIN TIMEOUT");
      color = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
    }
    const double end = now_ms() + timeout;
    std::vector<uint32_t> last;
    double since = now_ms();
    while (now_ms() < end) {
      auto px = probe.look(box);
      const double at = now_ms();
      if (!px.empty()) {
        if (cmd == "screenful") {
          const Counts c = count(px.data(), box);
          if (c.blank < kBlankMax && c.picture >= kPictureMin)
            return fmt("{\"t\":%.1f,\"blank\":%d,\"picture\":%d}", at, c.blank, c.picture);
        } else if (cmd == "color") {
          int n = 0;
          for (uint32_t p : px) n += near_color(p, color);
          if (n >= min) return fmt("{\"t\":%.1f,\"n\":%d}", at, n);
        } else {
          if (!same(px, last)) {
            last = std::move(px);
            since = at;
          } else if (at - since >= quiet) {
            return fmt("{\"t\":%.1f,\"blank\":%d}", since, count(last.data(), box).blank);
          }
        }
      }
      probe.wait_for_drawing();
    }
    return error(cmd + ": not within the time");
  }
  if (cmd == "burst") {
    int px, py, n, cx, cy, ch;
    unsigned button;
    double gap;
    Geometry box;
    if (!(in >> px >> py >> button >> n >> gap >> cx >> cy >> ch >> box.x >> box.y >> box.width >> box.height))
      return error("burst PX PY BUTTON N GAP CX CY CH X Y W H");
    const Geometry column{cx, cy, 1, ch};
    probe.move(px, py);
    const auto before = probe.look(column);
    const double t0 = now_ms();
    int sent = 0;
    double moved = -1, last_change = -1;
    auto col = before;
    const double end = t0 + 15000;
    while (now_ms() < end) {
      // The turns go out on time, between the looks.
      while (sent < n && now_ms() >= t0 + sent * gap) {
        probe.button(button);
        ++sent;
      }
      auto now_col = probe.look(column);
      const double at = now_ms();
      if (!now_col.empty() && changed(now_col, col) >= 3) {
        if (moved < 0) moved = at - t0;
        last_change = at;
        col = std::move(now_col);
      }
      const double last_turn = t0 + (n - 1) * gap;
      const double quiet_from = std::max(last_change, last_turn);
      if (sent == n && at - quiet_from >= kSettleMs) break;
      probe.wait_for_drawing(sent < n ? std::max(1.0, t0 + sent * gap - now_ms()) : kQuietLookMs);
    }
    const double settled = last_change < 0 ? -1 : last_change;
    const double look_at = (settled < 0 ? now_ms() : settled) + kAfterSettleMs;
    while (now_ms() < look_at) usleep(2000);
    const auto px_box = probe.look(box);
    const int blanks = px_box.empty() ? -1 : count(px_box.data(), box).blank;
    return fmt("{\"t0\":%.1f,\"moved\":%.1f,\"settled\":%.1f,\"blank\":%d}", t0, moved,
               settled < 0 ? -1.0 : settled - t0, blanks);
  }
  return error("unknown command " + cmd);
}

}  // namespace

int main() {
  XSetErrorHandler(bench::on_x_error);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "gallery_probe: cannot open the display\n");
    return 2;
  }
  int ev, err, major, minor;
  if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
    std::fprintf(stderr, "gallery_probe: no XTest on this display\n");
    return 2;
  }
  Probe probe(dpy);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line.empty()) continue;
    std::cout << run(probe, line) << std::endl;
  }
  XCloseDisplay(dpy);
  return 0;
}
