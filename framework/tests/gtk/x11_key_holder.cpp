// Stands in for another desktop program that holds a hot key: grabs one key
// combination on the root window and keeps it until it is ended (SIGTERM or
// end of its standard input).
//
//   x11_key_holder KEYSYM MODIFIERS [all|plain|caps]
//
// MODIFIERS is a "+"-joined list of shift, ctrl, alt, super (or "none");
// "all" (the default) grabs every Caps Lock / Num Lock state, "plain" only the
// state with no lock, "caps" only the state with Caps Lock on. Prints "held"
// once the grab is in place, or "taken" and exits 1 when another client holds it.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

int last_error = 0;
int on_error(Display*, XErrorEvent* e) {
  last_error = e->error_code;
  return 0;
}

unsigned num_lock_mask(Display* dpy) {
  KeyCode nl = XKeysymToKeycode(dpy, XK_Num_Lock);
  unsigned mask = 0;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  for (int i = 0; i < 8 && nl; ++i)
    for (int j = 0; j < map->max_keypermod; ++j)
      if (map->modifiermap[i * map->max_keypermod + j] == nl) mask = 1u << i;
  XFreeModifiermap(map);
  return mask;
}

volatile std::sig_atomic_t stop = 0;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s KEYSYM MODIFIERS [all|plain|caps]\n", argv[0]);
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  KeySym sym = XStringToKeysym(argv[1]);
  KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
  if (!code) {
    std::fprintf(stderr, "no key for %s\n", argv[1]);
    return 2;
  }
  unsigned mods = 0;
  std::stringstream list(argv[2]);
  for (std::string m; std::getline(list, m, '+');) {
    if (m == "shift") mods |= ShiftMask;
    else if (m == "ctrl") mods |= ControlMask;
    else if (m == "alt") mods |= Mod1Mask;
    else if (m == "super") mods |= Mod4Mask;
    else if (m != "none") {
      std::fprintf(stderr, "unknown modifier %s\n", m.c_str());
      return 2;
    }
  }
  const std::string which = argc > 3 ? argv[3] : "all";
  const unsigned num = num_lock_mask(dpy);
  std::vector<unsigned> states;
  if (which == "plain") states = {0};
  else if (which == "caps") states = {LockMask};
  else states = {0, LockMask, num, num | LockMask};

  XSetErrorHandler(on_error);
  Window root = DefaultRootWindow(dpy);
  for (unsigned s : states) {
    XGrabKey(dpy, code, mods | s, root, False, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
    if (last_error) {
      std::printf("taken\n");
      std::fflush(stdout);
      return 1;
    }
  }
  std::printf("held\n");
  std::fflush(stdout);

  std::signal(SIGTERM, [](int) { stop = 1; });
  std::signal(SIGINT, [](int) { stop = 1; });
  // Until ended; key events that reach us are dropped.
  while (!stop) {
    pollfd p[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(p, 2, 200) < 0) continue;
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
    }
    if (p[1].revents & (POLLIN | POLLHUP)) {
      char buf[64];
      if (read(0, buf, sizeof buf) <= 0) break;
    }
  }
  XCloseDisplay(dpy);
  return 0;
}
