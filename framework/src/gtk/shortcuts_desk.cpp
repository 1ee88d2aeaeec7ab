// Which desktop service holds the global shortcuts, picked once (on Wayland
// when the portal's probe is answered, what is held meanwhile kept for it);
// and the texts desktops use for a combination, with xkbcommon's key names.
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

#include "framework/app.h"
#include "framework/log.h"
#include "gtk/gtk_backend.h"
#include "common/session_type.h"
#include "gtk/shortcut_service.h"

namespace fw {

namespace {
constexpr const char* kLogTarget = "framework::gtk";

unsigned lower_keysym(unsigned keysym) { return xkb_keysym_to_lower(keysym); }

// Safe in a shell word as it stands.
bool plain_word(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("-_./=:,+@%", c)) return false;
  }
  return true;
}

std::string shell_quoted(const std::string& s) {
  gchar* q = g_shell_quote(s.c_str());
  std::string out(q);
  g_free(q);
  return out;
}

}  // namespace

ShortcutDesk pick_shortcut_desk(const ShortcutDeskFacts& f) {
  if (!f.wayland) return ShortcutDesk::X11Grabs;
  if (f.portal) return ShortcutDesk::Portal;
  if (f.gnome && f.gnome_keybindings) return ShortcutDesk::GnomeKeybindings;
  return ShortcutDesk::DesktopBinds;
}

bool is_gnome_desk(const char* current_desktop) {
  if (!current_desktop) return false;
  std::string_view rest(current_desktop);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const auto part = rest.substr(0, colon);
    if (part == "GNOME") return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

std::string shortcut_keysym_name(const Shortcut& s) {
  const unsigned long keysym = x11_keysym_for(s.code);
  if (keysym == 0) return {};
  char name[64];
  if (xkb_keysym_get_name(static_cast<xkb_keysym_t>(keysym), name, sizeof name) <= 0) return {};
  return name;
}

// GNOME's modifier names as its settings write them, in that order; GTK's
// accelerator functions would ask the display's keymap about them, which a
// pure function cannot.
struct GnomeModifier {
  const char* name;
  ShortcutModifier bit;
};
constexpr GnomeModifier kGnomeWrites[] = {
    {"<Super>", kShortcutCmd}, {"<Primary>", kShortcutCtrl}, {"<Alt>", kShortcutOption}, {"<Shift>", kShortcutShift}};

std::string gnome_accelerator(const Shortcut& s) {
  const std::string key = shortcut_keysym_name(s);
  if (key.empty()) return {};
  std::string out;
  for (const auto& m : kGnomeWrites)
    if (s.has(m.bit)) out += m.name;
  return out + key;
}

std::string portal_trigger(const Shortcut& s) {
  const std::string key = shortcut_keysym_name(s);
  if (key.empty()) return {};
  std::string out;
  if (s.has(kShortcutCtrl)) out += "CTRL+";
  if (s.has(kShortcutOption)) out += "ALT+";
  if (s.has(kShortcutShift)) out += "SHIFT+";
  if (s.has(kShortcutCmd)) out += "LOGO+";
  return out + key;
}

std::optional<DesktopKeys> gnome_accelerator_keys(std::string_view accelerator) {
  // The names GNOME reads, as GTK's accelerator parser takes them (without
  // regard to case). Mutter counts Mod4 as Super; 0 marks a modifier our
  // combinations never hold (Hyper, Meta, the locks, a release binding).
  static const std::pair<std::string_view, std::uint8_t> kNames[] = {
      {"primary", kShortcutCtrl}, {"control", kShortcutCtrl}, {"ctrl", kShortcutCtrl}, {"ctl", kShortcutCtrl},
      {"shift", kShortcutShift},  {"shft", kShortcutShift},   {"alt", kShortcutOption}, {"mod1", kShortcutOption},
      {"super", kShortcutCmd},    {"mod4", kShortcutCmd},     {"hyper", 0},             {"meta", 0},
      {"mod2", 0},                {"mod3", 0},                {"mod5", 0},              {"release", 0},
  };
  DesktopKeys out;
  std::string_view rest = accelerator;
  while (!rest.empty() && rest.front() == '<') {
    const auto close = rest.find('>');
    if (close == std::string_view::npos) return std::nullopt;
    std::string name(rest.substr(1, close - 1));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto* it = std::find_if(std::begin(kNames), std::end(kNames), [&](const auto& n) { return n.first == name; });
    if (it == std::end(kNames) || it->second == 0) return std::nullopt;
    out.modifiers |= it->second;
    rest.remove_prefix(close + 1);
  }
  if (rest.empty()) return std::nullopt;
  const xkb_keysym_t key = xkb_keysym_from_name(std::string(rest).c_str(), XKB_KEYSYM_NO_FLAGS);
  if (key == XKB_KEY_NoSymbol || key == XKB_KEY_VoidSymbol) return std::nullopt;
  out.keysym = lower_keysym(key);
  return out;
}

std::optional<DesktopKeys> shortcut_keys(const Shortcut& s) {
  const unsigned long keysym = x11_keysym_for(s.code);
  if (keysym == 0) return std::nullopt;
  return DesktopKeys{s.modifiers, lower_keysym(static_cast<unsigned>(keysym))};
}

std::string shortcut_command_line(const std::string& program, const std::vector<std::string>& arguments) {
  std::string out = shell_quoted(program);
  for (const auto& a : arguments) out += " " + (plain_word(a) ? a : shell_quoted(a));
  return out;
}

std::string own_program_path() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  // A program replaced on disk while it runs still names the old file.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

std::string key_command_path(const std::string& program) {
  if (program.empty()) return program;
  const std::string trigger = program + "-trigger";
  struct stat st {};
  if (::stat(trigger.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(trigger.c_str(), X_OK) == 0) return trigger;
  return program;
}

namespace {

// A Wayland session's shortcuts: a stand-in that keeps what is held until the
// portal's probe is answered, then the service picked by that answer.
class DeskShortcuts : public ShortcutService {
 public:
  DeskShortcuts(GDBusConnection* bus, bool gnome, std::string program, ShortcutDispatch dispatch) {
    facts_.wayland = true;
    facts_.gnome = gnome;
    if (gnome) {
      if (auto g = make_gnome_shortcuts(program); g) {
        gnome_ = std::move(*g);
        facts_.gnome_keybindings = true;
      } else {
        LOG_WARN("global shortcuts: ", g.error());
      }
    }
    program_ = std::move(program);
    if (!bus || !portal_on_bus(bus)) {
      pick("there is no desktop portal on the session bus");
      return;
    }
    probe_ = probe_portal_shortcuts(bus, std::move(dispatch), [this](Result<std::unique_ptr<ShortcutService>> found) {
      if (found) {
        portal_ = std::move(*found);
        facts_.portal = true;
      }
      pick(found ? std::string() : found.error());
    });
  }

  Result<void> grab(const Shortcut& s, const ShortcutAction& action) override {
    if (picked_) return picked_->grab(s, action);
    if (auto r = check(s, action); !r) return r;
    held_[s] = action;
    return {};
  }

  void ungrab(const Shortcut& s) override {
    if (picked_) {
      picked_->ungrab(s);
    } else {
      held_.erase(s);
    }
  }

  Result<void> check(const Shortcut& s, const ShortcutAction& action) const override {
    if (picked_) return picked_->check(s, action);
    if (portal_trigger(s).empty()) return fail("the keyboard has no key for " + s.text());
    // GNOME's own keybindings are known as taken whichever service is picked.
    if (gnome_) return gnome_->check(s, action);
    return {};
  }

 private:
  // Whether the bus has the portal's name, or can start it: asked of the bus
  // itself, which answers at once.
  static bool portal_on_bus(GDBusConnection* bus) {
    constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
    auto ask = [&](const char* method, GVariant* args, const char* type) -> GVariant* {
      GError* error = nullptr;
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(type),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
      if (!r) LOG_WARN("global shortcuts: the session bus did not answer ", method, ": ", error ? error->message : "");
      g_clear_error(&error);
      return r;
    };
    if (GVariant* r = ask("NameHasOwner", g_variant_new("(s)", kPortal), "(b)")) {
      gboolean owned = FALSE;
      g_variant_get(r, "(b)", &owned);
      g_variant_unref(r);
      if (owned) return true;
    }
    bool startable = false;
    if (GVariant* r = ask("ListActivatableNames", nullptr, "(as)")) {
      GVariantIter* it = nullptr;
      g_variant_get(r, "(as)", &it);
      const gchar* name = nullptr;
      while (!startable && g_variant_iter_next(it, "&s", &name)) startable = std::string_view(name) == kPortal;
      g_variant_iter_free(it);
      g_variant_unref(r);
    }
    return startable;
  }

  // The service picked, and what was held meanwhile handed to it. `why`:
  // why the portal is not used, empty when it is.
  void pick(const std::string& why) {
    if (!why.empty()) LOG_INFO("global shortcuts: ", why);
    switch (pick_shortcut_desk(facts_)) {
      case ShortcutDesk::Portal:
        LOG_INFO("global shortcuts: bound through the desktop portal");
        picked_ = std::move(portal_);
        break;
      case ShortcutDesk::GnomeKeybindings:
        LOG_INFO("global shortcuts: kept as GNOME custom keybindings");
        picked_ = std::move(gnome_);
        break;
      case ShortcutDesk::X11Grabs:  // not a Wayland session's
      case ShortcutDesk::DesktopBinds:
        LOG_INFO("global shortcuts: this desktop binds them itself");
        picked_ = make_unbound_shortcuts(program_);
        break;
    }
    gnome_.reset();
    portal_.reset();
    auto held = std::move(held_);
    held_.clear();
    for (const auto& [s, action] : held) {
      if (auto r = picked_->grab(s, action); !r) LOG_WARN("global shortcuts: ", s.text(), " is not held: ", r.error());
    }
    probe_.reset();  // done with: its answer touches nothing of it after this
  }

  ShortcutDeskFacts facts_;
  std::string program_;
  std::unique_ptr<ShortcutService> gnome_;
  std::unique_ptr<ShortcutService> portal_;
  std::unique_ptr<ShortcutService> picked_;
  std::map<Shortcut, ShortcutAction> held_;  // until picked
  std::unique_ptr<PortalShortcutsProbe> probe_;
};

}  // namespace

std::unique_ptr<ShortcutService> make_desk_shortcuts(GDBusConnection* bus, bool gnome, std::string program,
                                                     ShortcutDispatch dispatch) {
  return std::make_unique<DeskShortcuts>(bus, gnome, std::move(program), std::move(dispatch));
}

std::unique_ptr<ShortcutService> make_shortcut_service(App& app) {
  const bool wayland = detail::wayland_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"));
  if (!wayland) return make_x11_shortcuts(app);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    LOG_WARN("global shortcuts: no session bus: ", error ? error->message : "unknown error");
    g_clear_error(&error);
  }
  auto dispatch = [&app](const Shortcut& s, ShortcutState state) {
    // Handlers run from the main queue, not inside the bus's signal dispatch.
    app.post([&app, s, state] { dispatch_shortcut_event(app, s, state); });
  };
  auto service = make_desk_shortcuts(bus, is_gnome_desk(std::getenv("XDG_CURRENT_DESKTOP")),
                                     key_command_path(own_program_path()), dispatch);
  if (bus) g_object_unref(bus);
  return service;
}

Result<void> GtkBackend::grab_shortcut(const Shortcut& s, const ShortcutAction& action) {
  if (!shortcuts_) shortcuts_ = make_shortcut_service(*app_);
  return shortcuts_->grab(s, action);
}

void GtkBackend::ungrab_shortcut(const Shortcut& s) {
  if (shortcuts_) shortcuts_->ungrab(s);
}

}  // namespace fw
