#pragma once
// The desktop's side of the global shortcuts. One service is picked by
// session and desk, and kept for the rest of the run:
//   - an X11 session: passive key grabs on the root window (shortcuts_x11.cpp);
//   - a Wayland session whose bus has the desktop portal's GlobalShortcuts:
//     the combinations bound through it (shortcuts_portal.cpp);
//   - GNOME on Wayland without that portal: GNOME's own custom keybindings,
//     which run this program with the action's arguments (shortcuts_gnome.cpp);
//   - any other Wayland desk: nothing can be bound; the user binds the command
//     in the desktop's settings (shortcuts_unbound.cpp).
// The texts the desktops use for a combination are made by the pure functions
// below (shortcuts_desk.cpp). On Wayland the pick waits for the portal's
// answer, which is never waited for on the main thread: the combinations held
// meanwhile go to the service picked once it is in (make_desk_shortcuts).
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"
#include "framework/shortcuts.h"

namespace fw {

class App;

class ShortcutService {
 public:
  virtual ~ShortcutService() = default;
  // Holds the combination for this program, or binds it through the desktop
  // (main thread). Fails with a text when it cannot be had.
  virtual Result<void> grab(const Shortcut& s, const ShortcutAction& action) = 0;
  virtual void ungrab(const Shortcut& s) = 0;
  // What grab would answer now, holding nothing; the services that refuse
  // only keys the keyboard lacks need not say.
  virtual Result<void> check(const Shortcut&, const ShortcutAction&) const { return {}; }
};

// A key event of a held combination, reported on the main thread.
using ShortcutDispatch = std::function<void(const Shortcut&, ShortcutState)>;

enum class ShortcutDesk { X11Grabs, Portal, GnomeKeybindings, DesktopBinds };

// What the pick goes by.
struct ShortcutDeskFacts {
  bool wayland = false;          // the session is a Wayland one
  bool portal = false;           // a GlobalShortcuts portal made the probe's session
  bool gnome = false;            // the desk is GNOME
  bool gnome_keybindings = false;  // GNOME's media-keys schemas are installed
};
ShortcutDesk pick_shortcut_desk(const ShortcutDeskFacts& facts);
// XDG_CURRENT_DESKTOP (a colon-separated list, may be null) names GNOME.
bool is_gnome_desk(const char* current_desktop);

// ---- the desktops' texts for a combination -----------------------------------

// The XKB keysym name of the key ("KeyZ" -> "z", "Enter" -> "Return",
// "ArrowUp" -> "Up"); empty when there is none.
std::string shortcut_keysym_name(const Shortcut& s);
// GNOME's accelerator form, as its keyboard settings write it: "<Shift><Super>z".
std::string gnome_accelerator(const Shortcut& s);
// The trigger form the portal takes (the XDG shortcuts format):
// "CTRL+ALT+SHIFT+LOGO+z" (only the modifiers held).
std::string portal_trigger(const Shortcut& s);
// The keys a GNOME accelerator names: modifier bits as Shortcut's and the
// keysym with letters lowered; nullopt when it names none ("", "disabled", a
// text GTK cannot read, or modifiers we do not have, such as <Hyper>).
struct DesktopKeys {
  std::uint8_t modifiers = 0;
  unsigned keysym = 0;
  friend bool operator==(const DesktopKeys&, const DesktopKeys&) = default;
};
std::optional<DesktopKeys> gnome_accelerator_keys(std::string_view accelerator);
std::optional<DesktopKeys> shortcut_keys(const Shortcut& s);
// The command line a desktop runs: the program's path quoted for a shell,
// then each argument quoted likewise where it needs to be.
std::string shortcut_command_line(const std::string& program, const std::vector<std::string>& arguments);
// This program's absolute path (/proc/self/exe), empty when it cannot be read.
std::string own_program_path();
// What a desktop's key runs for `program`: its trigger beside it
// ("<program>-trigger", which hands the request to the running program
// without loading the toolkit) when that is an executable file, else the
// program itself.
std::string key_command_path(const std::string& program);

// ---- the services ---------------------------------------------------------------

std::unique_ptr<ShortcutService> make_x11_shortcuts(App& app);

// The question whether the bus has a GlobalShortcuts portal that makes
// sessions (the front end offers the interface also on a desk whose own back
// end lacks it), asked without waiting: `done` is called once, from the main
// loop, with the service, or with the reason when there is no such portal,
// it refuses, or it gives no session within the probe's limit. Dropping the
// probe gives the question up (`done` is then not called). `dispatch` gets
// the key events of the bound combinations.
class PortalShortcutsProbe {
 public:
  virtual ~PortalShortcutsProbe() = default;
};
using PortalShortcutsFound = std::function<void(Result<std::unique_ptr<ShortcutService>>)>;
std::unique_ptr<PortalShortcutsProbe> probe_portal_shortcuts(GDBusConnection* bus, ShortcutDispatch dispatch,
                                                             PortalShortcutsFound done);
// How long the portal may take to make the probe's session.
inline constexpr int kPortalProbeLimitMs = 5000;
// Fails when GNOME's media-keys schemas are not installed. `program` is the
// path the bindings run.
Result<std::unique_ptr<ShortcutService>> make_gnome_shortcuts(std::string program);
std::unique_ptr<ShortcutService> make_unbound_shortcuts(std::string program);

// A Wayland session's service: the portal's once its probe makes a session,
// else GNOME's keybindings on GNOME (`gnome`), else none. Until the probe is
// answered, a grab is taken when the keyboard has the key (and, on GNOME,
// GNOME holds no keybinding of it) and is bound by the service then picked;
// one it refuses then is logged. `bus` may be null (no session bus).
std::unique_ptr<ShortcutService> make_desk_shortcuts(GDBusConnection* bus, bool gnome, std::string program,
                                                     ShortcutDispatch dispatch);

// The service for this session (picked from the environment and the bus).
std::unique_ptr<ShortcutService> make_shortcut_service(App& app);

}  // namespace fw
