// Which desktop service holds the global shortcuts, picked once at the first
// grab; and the texts desktops use for a combination, with xkbcommon's key names.
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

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

std::unique_ptr<ShortcutService> make_shortcut_service(App& app) {
  ShortcutDeskFacts facts;
  facts.wayland = detail::wayland_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"));
  if (!facts.wayland) return make_x11_shortcuts(app);

  facts.gnome = is_gnome_desk(std::getenv("XDG_CURRENT_DESKTOP"));
  const std::string program = key_command_path(own_program_path());
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    LOG_WARN("global shortcuts: no session bus: ", error ? error->message : "unknown error");
    g_clear_error(&error);
  }
  std::unique_ptr<ShortcutService> portal;
  if (bus) {
    auto dispatch = [&app](const Shortcut& s, ShortcutState state) {
      // Handlers run from the main queue, not inside the bus's signal dispatch.
      app.post([&app, s, state] { dispatch_shortcut_event(app, s, state); });
    };
    if (auto p = make_portal_shortcuts(bus, dispatch); p) {
      portal = std::move(*p);
      facts.portal = true;
    } else {
      LOG_INFO("global shortcuts: ", p.error());
    }
    g_object_unref(bus);
  }
  std::unique_ptr<ShortcutService> gnome;
  if (facts.gnome && !facts.portal) {
    if (auto g = make_gnome_shortcuts(program); g) {
      gnome = std::move(*g);
      facts.gnome_keybindings = true;
    } else {
      LOG_WARN("global shortcuts: ", g.error());
    }
  }
  switch (pick_shortcut_desk(facts)) {
    case ShortcutDesk::Portal:
      LOG_INFO("global shortcuts: bound through the desktop portal");
      return portal;
    case ShortcutDesk::GnomeKeybindings:
      LOG_INFO("global shortcuts: kept as GNOME custom keybindings");
      return gnome;
    case ShortcutDesk::X11Grabs:
      return make_x11_shortcuts(app);
    case ShortcutDesk::DesktopBinds:
      break;
  }
  LOG_INFO("global shortcuts: this desktop binds them itself");
  return make_unbound_shortcuts(program);
}

Result<void> GtkBackend::grab_shortcut(const Shortcut& s, const ShortcutAction& action) {
  if (!shortcuts_) shortcuts_ = make_shortcut_service(*app_);
  return shortcuts_->grab(s, action);
}

void GtkBackend::ungrab_shortcut(const Shortcut& s) {
  if (shortcuts_) shortcuts_->ungrab(s);
}

}  // namespace fw
