#pragma once
// System-wide keyboard shortcuts ("hot keys"), held for the whole desktop while
// this program runs, whichever window has the focus.
//
// A shortcut text is modifier names and one key name joined by "+", with no
// blanks: "Cmd+Shift+Z". The modifiers are "Cmd" (the Super key here), "Shift",
// "Option" (Alt) and "Ctrl", in any order; the key is named by its physical key
// code as keyboard events name it, without a leading "Key": "Z", "Digit1", "F5",
// "Space", "ArrowUp", "Enter". Names are read without regard to case. The same
// parser serves the service, menu key equivalents and the pages.
//
// Every operation below runs on the main thread (called elsewhere, it waits
// for the main thread); handlers are called on the main thread.
//
// Where the desktop, not this program, holds the keys (a Wayland session), a
// combination is bound through the desktop: its portal for global shortcuts,
// GNOME's own custom keybindings (which start this program with the action's
// arguments), or not at all, where the user binds the keys in the desktop's
// own settings; then registering fails with kShortcutsBoundByDesktop.
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace fw {

class App;

enum ShortcutModifier : std::uint8_t {
  kShortcutCtrl = 1 << 0,
  kShortcutOption = 1 << 1,
  kShortcutShift = 1 << 2,
  kShortcutCmd = 1 << 3,
};

// One combination: the modifier bits and the key's code ("KeyZ", "Digit1",
// "F5", "ArrowUp"; the full code name). Two texts that name the same keys give
// equal values, whatever their order or case.
struct Shortcut {
  std::uint8_t modifiers = 0;
  std::string code;

  bool has(ShortcutModifier m) const { return (modifiers & m) != 0; }
  // The service's own text: "Ctrl", "Option", "Shift", "Cmd" in that order,
  // then the key ("Ctrl+Shift+Z").
  std::string text() const;
  // A number naming the combination, the same in every run.
  std::uint32_t id() const;

  friend bool operator==(const Shortcut&, const Shortcut&) = default;
  friend auto operator<=>(const Shortcut&, const Shortcut&) = default;
};

// Refuses an empty text or token, a repeated modifier, an unknown name, a
// missing key, more than one key and a key before a modifier.
Result<Shortcut> parse_shortcut(std::string_view text);

// Every key code the parser knows, as written in a shortcut text ("Z", "F5").
const std::vector<std::string>& shortcut_key_names();

enum class ShortcutState { Pressed, Released };

struct ShortcutEvent {
  std::uint32_t id = 0;  // Shortcut::id() of the combination
  ShortcutState state = ShortcutState::Pressed;
};

// What a combination does, for a desktop that binds the keys itself: `id`
// names the binding the same in every run ("screenshot"), `description` is
// what the desktop's settings show, and `arguments` start the action when this
// program is run with them ({"--screenshot"}). An empty id: the combination
// only holds the keys (a test that they are free), and no desktop binding is
// made for it.
struct ShortcutAction {
  std::string id;
  std::string description;
  std::vector<std::string> arguments;
};

// The start of a registration's error on a desktop that gives programs no way
// to bind keys: the rest is the command line to bind (this program's absolute
// path, quoted for a shell, and the action's arguments, if any).
inline constexpr std::string_view kShortcutsBoundByDesktop =
    "the desktop binds its shortcuts itself; bind the keys to the command: ";

// Called on every press and release of a registered combination; a key held
// down gives one press and one release. `shortcut` is the service's own text.
using ShortcutHandler = std::function<void(App&, const std::string& shortcut, const ShortcutEvent&)>;

// Holds the combination for this program. Fails when the text does not parse,
// when this program already holds the combination (under any spelling) and
// when another program holds it or the keyboard has no such key. An empty
// handler holds the keys and does nothing with them.
Result<void> register_shortcut(App& app, std::string_view text, ShortcutHandler handler = nullptr);
// The same with what the combination does, for the desktop's own binding.
Result<void> register_shortcut(App& app, std::string_view text, ShortcutHandler handler, ShortcutAction action);
// Fails when the text does not parse or the combination is not held.
Result<void> unregister_shortcut(App& app, std::string_view text);
// Frees every combination this program holds.
Result<void> unregister_all_shortcuts(App& app);
Result<bool> is_shortcut_registered(App& app, std::string_view text);
// The service's own texts of the held combinations, sorted.
std::vector<std::string> registered_shortcuts(App& app);

// For backends, on the main thread: a key event of a combination they hold.
// Presses while the combination is down and releases while it is up are
// dropped, so auto-repeat never reaches a handler.
void dispatch_shortcut_event(App& app, const Shortcut& shortcut, ShortcutState state);

}  // namespace fw
