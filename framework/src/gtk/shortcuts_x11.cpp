// Global shortcuts on X11: passive key grabs on the root window. "Cmd" is the
// Super key (Mod4), "Option" is Alt (Mod1). Each combination is grabbed once
// for every state of Caps Lock and Num Lock, so the locks never get in the way.
// Key events reach us through a GDK filter on the root window.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <cctype>
#include <map>
#include <vector>

#include "framework/app.h"
#include "framework/log.h"
#include "framework/shortcuts.h"
#include "gtk/gtk_backend.h"
#include "gtk/shortcut_service.h"

namespace fw {

namespace {

constexpr const char* kLogTarget = "framework::gtk";
constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

}  // namespace

unsigned long x11_keysym_for(const std::string& code) {
  auto digit = [&](std::size_t at) { return code.size() == at + 1 && std::isdigit(static_cast<unsigned char>(code[at])); };
  if (code.size() == 4 && code.rfind("Key", 0) == 0) return XK_a + (code[3] - 'A');
  if (code.rfind("Digit", 0) == 0 && digit(5)) return XK_0 + (code[5] - '0');
  if (code.rfind("Numpad", 0) == 0 && digit(6)) return XK_KP_0 + (code[6] - '0');
  if (code.size() >= 2 && code[0] == 'F' && std::isdigit(static_cast<unsigned char>(code[1]))) {
    return XK_F1 + (std::stoi(code.substr(1)) - 1);
  }
  static const std::map<std::string, KeySym> kNamed = {
      {"Space", XK_space},
      {"Enter", XK_Return},
      {"Tab", XK_Tab},
      {"Escape", XK_Escape},
      {"Backspace", XK_BackSpace},
      {"Delete", XK_Delete},
      {"Insert", XK_Insert},
      {"Home", XK_Home},
      {"End", XK_End},
      {"PageUp", XK_Page_Up},
      {"PageDown", XK_Page_Down},
      {"ArrowUp", XK_Up},
      {"ArrowDown", XK_Down},
      {"ArrowLeft", XK_Left},
      {"ArrowRight", XK_Right},
      {"Minus", XK_minus},
      {"Equal", XK_equal},
      {"BracketLeft", XK_bracketleft},
      {"BracketRight", XK_bracketright},
      {"Backslash", XK_backslash},
      {"Semicolon", XK_semicolon},
      {"Quote", XK_apostrophe},
      {"Backquote", XK_grave},
      {"Comma", XK_comma},
      {"Period", XK_period},
      {"Slash", XK_slash},
      {"PrintScreen", XK_Print},
      {"Pause", XK_Pause},
      {"NumpadAdd", XK_KP_Add},
      {"NumpadSubtract", XK_KP_Subtract},
      {"NumpadMultiply", XK_KP_Multiply},
      {"NumpadDivide", XK_KP_Divide},
      {"NumpadDecimal", XK_KP_Decimal},
      {"NumpadEnter", XK_KP_Enter},
      {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
      {"AudioVolumeDown", XF86XK_AudioLowerVolume},
      {"AudioVolumeMute", XF86XK_AudioMute},
      {"MediaPlayPause", XF86XK_AudioPlay},
      {"MediaStop", XF86XK_AudioStop},
      {"MediaTrackNext", XF86XK_AudioNext},
      {"MediaTrackPrevious", XF86XK_AudioPrev},
  };
  auto it = kNamed.find(code);
  return it == kNamed.end() ? NoSymbol : it->second;
}

namespace {

unsigned x_modifiers(const Shortcut& s) {
  unsigned m = 0;
  if (s.has(kShortcutShift)) m |= ShiftMask;
  if (s.has(kShortcutCtrl)) m |= ControlMask;
  if (s.has(kShortcutOption)) m |= Mod1Mask;
  if (s.has(kShortcutCmd)) m |= Mod4Mask;
  return m;
}

// The modifier bit Num Lock sets, 0 when the keyboard has none.
unsigned num_lock_mask(Display* dpy) {
  const KeyCode num_lock = XKeysymToKeycode(dpy, XK_Num_Lock);
  if (num_lock == 0) return 0;
  unsigned mask = 0;
  if (XModifierKeymap* map = XGetModifierMapping(dpy)) {
    for (int i = 0; i < 8 && mask == 0; ++i) {
      for (int j = 0; j < map->max_keypermod; ++j) {
        if (map->modifiermap[i * map->max_keypermod + j] == num_lock) {
          mask = 1u << i;
          break;
        }
      }
    }
    XFreeModifiermap(map);
  }
  return mask;
}

}  // namespace

class X11Shortcuts : public ShortcutService {
 public:
  explicit X11Shortcuts(App& app) : app_(app) {
    display_ = gdk_display_get_default();
    if (!display_ || !GDK_IS_X11_DISPLAY(display_)) {
      display_ = nullptr;
      return;
    }
    dpy_ = GDK_DISPLAY_XDISPLAY(display_);
    root_ = DefaultRootWindow(dpy_);
    // A key held down then gives one press and, at the end, one release.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(dpy_, True, &supported);
    if (!supported) LOG_WARN("the X server cannot report held keys without repeats");
    root_gdk_ = gdk_get_default_root_window();  // GDK's own; not unreferenced
    gdk_window_add_filter(root_gdk_, &X11Shortcuts::filter, this);
  }

  ~X11Shortcuts() override {
    if (!display_) return;
    gdk_window_remove_filter(root_gdk_, &X11Shortcuts::filter, this);
    for (const auto& g : grabs_) ungrab_variants(g, g.variants.size());
    XFlush(dpy_);
  }

  // The keys themselves are held, so what they do needs no desktop binding.
  Result<void> grab(const Shortcut& s, const ShortcutAction&) override {
    if (!display_) return fail("global shortcuts need an X11 display");
    const KeySym sym = x11_keysym_for(s.code);
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy_, sym);
    if (code == 0) return fail("the keyboard has no key for " + s.text());
    Grab g{s, code, x_modifiers(s), {}, false};
    const unsigned num = num_lock_mask(dpy_);
    std::vector<unsigned> locks = {0, LockMask};
    if (num != 0 && num != LockMask) {
      locks.push_back(num);
      locks.push_back(num | LockMask);
    }
    for (unsigned lock : locks) {
      gdk_x11_display_error_trap_push(display_);
      XGrabKey(dpy_, code, g.modifiers | lock, root_, False, GrabModeAsync, GrabModeAsync);
      XSync(dpy_, False);
      const int error = gdk_x11_display_error_trap_pop(display_);
      if (error != 0) {
        ungrab_variants(g, g.variants.size());
        XFlush(dpy_);
        if (error == BadAccess) return fail(s.text() + " is already held by another program");
        char text[128] = {};
        XGetErrorText(dpy_, error, text, sizeof text);
        return fail("cannot hold " + s.text() + ": " + text);
      }
      g.variants.push_back(g.modifiers | lock);
    }
    grabs_.push_back(std::move(g));
    return {};
  }

  void ungrab(const Shortcut& s) override {
    if (!display_) return;
    for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
      if (it->shortcut == s) {
        ungrab_variants(*it, it->variants.size());
        XFlush(dpy_);
        grabs_.erase(it);
        return;
      }
    }
  }

 private:
  struct Grab {
    Shortcut shortcut;
    KeyCode keycode;
    unsigned modifiers;
    std::vector<unsigned> variants;  // the modifier states grabbed
    bool down;
  };

  void ungrab_variants(const Grab& g, std::size_t count) {
    gdk_x11_display_error_trap_push(display_);
    for (std::size_t i = 0; i < count; ++i) XUngrabKey(dpy_, g.keycode, g.variants[i], root_);
    gdk_x11_display_error_trap_pop_ignored(display_);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self) {
    auto* xev = static_cast<XEvent*>(native);
    if (xev->type != KeyPress && xev->type != KeyRelease) return GDK_FILTER_CONTINUE;
    return static_cast<X11Shortcuts*>(self)->on_key(xev->xkey) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
  }

  bool on_key(const XKeyEvent& key) {
    std::vector<Shortcut> fired;
    const bool press = key.type == KeyPress;
    for (auto& g : grabs_) {
      if (g.keycode != key.keycode) continue;
      if (press) {
        // A press of a held key is a repeat.
        if ((key.state & kModifierMask) != g.modifiers || g.down) continue;
        g.down = true;
      } else {
        // The modifiers may be let go first: the key alone ends the press.
        if (!g.down) continue;
        g.down = false;
      }
      fired.push_back(g.shortcut);
    }
    if (fired.empty()) {
      // Ours, only repeated or without a press seen: swallowed all the same.
      for (const auto& g : grabs_)
        if (g.keycode == key.keycode) return true;
      return false;
    }
    App& app = app_;
    const ShortcutState state = press ? ShortcutState::Pressed : ShortcutState::Released;
    // Handlers run from the main queue, not inside GDK's event dispatch.
    for (const auto& s : fired) app.post([&app, s, state] { dispatch_shortcut_event(app, s, state); });
    return true;
  }

  App& app_;
  GdkDisplay* display_ = nullptr;
  Display* dpy_ = nullptr;
  ::Window root_ = 0;
  GdkWindow* root_gdk_ = nullptr;
  std::vector<Grab> grabs_;
};

std::unique_ptr<ShortcutService> make_x11_shortcuts(App& app) { return std::make_unique<X11Shortcuts>(app); }

}  // namespace fw
