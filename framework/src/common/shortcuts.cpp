// The shortcut parser and the registry of the combinations this program holds.
// The backend grabs the keys; the registry keeps the handlers and folds
// repeated presses.
#include "framework/shortcuts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/app.h"
#include "framework/backend.h"

namespace fw {

namespace {

struct ModifierName {
  const char* name;
  ShortcutModifier bit;
};
// In the order the service writes them.
constexpr std::array<ModifierName, 4> kModifiers = {{
    {"Ctrl", kShortcutCtrl},
    {"Option", kShortcutOption},
    {"Shift", kShortcutShift},
    {"Cmd", kShortcutCmd},
}};

// The key codes, each once. Letter keys are written without their "Key" prefix.
std::vector<std::string> make_codes() {
  // The order counts: Shortcut::id is made from a key's position here, so a name put in anywhere
  // but at the end changes the ids of those after it.
  std::vector<std::string> v;
  for (char c = 'A'; c <= 'Z'; ++c) v.push_back(std::string("Key") + c);
  for (char c = '0'; c <= '9'; ++c) v.push_back(std::string("Digit") + c);
  for (int i = 1; i <= 24; ++i) v.push_back("F" + std::to_string(i));
  for (const char* n :
       {"Space", "Enter", "Tab", "Escape", "Backspace", "Delete", "Insert", "Home", "End", "PageUp",
        "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Minus", "Equal", "BracketLeft",
        "BracketRight", "Backslash", "Semicolon", "Quote", "Backquote", "Comma", "Period", "Slash",
        "PrintScreen", "Pause", "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6",
        "Numpad7", "Numpad8", "Numpad9", "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide",
        "NumpadDecimal", "NumpadEnter", "AudioVolumeUp", "AudioVolumeDown", "AudioVolumeMute",
        "MediaPlayPause", "MediaStop", "MediaTrackNext", "MediaTrackPrevious"}) {
    v.emplace_back(n);
  }
  return v;
}

const std::vector<std::string>& codes() {
  // Built at the first call, which C++ makes safe between threads, and unchanged afterwards, so
  // readers need no lock.
  static const std::vector<std::string> v = make_codes();
  return v;
}

// Only a four-character code loses its prefix: "KeyA" becomes "A", while "Digit1" and "F1" stay as
// they are.
std::string written(const std::string& code) {
  return code.rfind("Key", 0) == 0 && code.size() == 4 ? code.substr(3) : code;
}

bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter, as tolower is undefined for the negative values a plain char may
           // have.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Compares with the written form but returns the full code, so "a" gives "KeyA" and "keya" finds
// nothing.
std::optional<std::string> code_for(std::string_view token) {
  for (const auto& c : codes())
    if (same_letters(written(c), token)) return c;
  return std::nullopt;
}

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// ---- registry ------------------------------------------------------------------

struct Registration {
  ShortcutHandler handler;
  // Whether the last event handed on was a press; dispatch_shortcut_event uses it to drop repeats.
  bool down = false;
};

struct Registry {
  // Guards the map and the registrations in it. It is not held during calls to the backend or to a
  // handler.
  std::mutex mu;
  std::map<Shortcut, Registration> held;
};

std::shared_ptr<Registry> registry(App& app) { return app.state_or_emplace<Registry>(); }

}  // namespace

// Writes the modifiers in the table's order, whatever order they were typed in: "shift+ctrl+a"
// parses to a shortcut that reads "Ctrl+Shift+A".
std::string Shortcut::text() const {
  std::string out;
  for (const auto& m : kModifiers) {
    if (modifiers & m.bit) {
      out += m.name;
      out += '+';
    }
  }
  return out + written(code);
}

std::uint32_t Shortcut::id() const {
  const auto& all = codes();
  auto at = std::find(all.begin(), all.end(), code);
  // Counted from 1, so the first key without modifiers still has an id other than 0: "A" alone is
  // 1 << 8, or 256. A code not in the list gets the number after the last.
  const auto index = static_cast<std::uint32_t>(at - all.begin()) + 1;
  // The modifiers take the low eight bits, so their values must stay below 256 to keep clear of
  // the key's number.
  return (index << 8) | modifiers;
}

const std::vector<std::string>& shortcut_key_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const auto& c : codes()) v.push_back(written(c));
    return v;
  }();
  return names;
}

// Reads the parts between plus signs from left to right: modifiers in any order, each at most
// once, then one key, which must come last. Letter case is ignored.
Result<Shortcut> parse_shortcut(std::string_view text) {
  if (text.empty()) return fail("the shortcut is empty");
  Shortcut s;
  bool have_key = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    const std::string_view token =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    // Catches "Ctrl++A" and a plus at either end; the plus sign itself can therefore not be named
    // as a key.
    if (token.empty()) return fail("the shortcut " + in_quotes(text) + " has an empty part");
    auto m = std::find_if(kModifiers.begin(), kModifiers.end(),
                          [&](const ModifierName& n) { return same_letters(n.name, token); });
    // Anything after the key is an error, so this comes before the part is used; the lookup above
    // only picks the message.
    if (have_key) {
      return fail("the shortcut " + in_quotes(text) +
                  (m != kModifiers.end() ? " has a modifier after its key" : " names more than one key"));
    }
    if (m != kModifiers.end()) {
      if (s.modifiers & m->bit) {
        return fail("the shortcut " + in_quotes(text) + " names " + m->name + " twice");
      }
      s.modifiers |= m->bit;
    } else if (auto code = code_for(token)) {
      s.code = *code;
      have_key = true;
    } else if (token.size() == 4 && same_letters(token.substr(0, 3), "Key") &&
               std::isalpha(static_cast<unsigned char>(token[3]))) {
      return fail("unknown key " + in_quotes(token) + " in " + in_quotes(text) + ": letter keys are written without \"Key\", as " +
                  in_quotes(std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(token[3]))))));
    } else {
      return fail("unknown key or modifier " + in_quotes(token) + " in " + in_quotes(text));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Reached when the text holds modifiers alone, such as "Ctrl+Shift".
  if (!have_key) return fail("the shortcut " + in_quotes(text) + " has no key");
  return s;
}

Result<void> register_shortcut(App& app, std::string_view text, ShortcutHandler handler) {
  return register_shortcut(app, text, std::move(handler), ShortcutAction{});
}

Result<void> register_shortcut(App& app, std::string_view text, ShortcutHandler handler, ShortcutAction action) {
  auto parsed = parse_shortcut(text);
  if (!parsed) return fail(parsed.error());
  auto reg = registry(app);
  // Checking, grabbing and storing run as one piece on the main thread, so no other registration
  // comes between them although the lock is released in the middle.
  return app.call_on_main([&]() -> Result<void> {
    const Shortcut& s = *parsed;
    {
      std::lock_guard<std::mutex> g(reg->mu);
      if (reg->held.count(s)) return fail(s.text() + " is already registered by this application");
    }
    // Grabbed before it is stored: a refused grab leaves the registry as it was, and the shortcut
    // can be tried again.
    if (auto r = app.backend().grab_shortcut(s, action); !r) return r;
    std::lock_guard<std::mutex> g(reg->mu);
    reg->held[s] = Registration{std::move(handler), false};
    return {};
  });
}

Result<void> unregister_shortcut(App& app, std::string_view text) {
  auto parsed = parse_shortcut(text);
  if (!parsed) return fail(parsed.error());
  auto reg = registry(app);
  return app.call_on_main([&]() -> Result<void> {
    const Shortcut& s = *parsed;
    {
      std::lock_guard<std::mutex> g(reg->mu);
      // Removed before the keys are freed, so an event that still arrives finds no handler. An
      // unknown shortcut stops here and the backend is not asked.
      if (!reg->held.erase(s)) return fail(s.text() + " is not registered");
    }
    app.backend().ungrab_shortcut(s);
    return {};
  });
}

Result<void> unregister_all_shortcuts(App& app) {
  auto reg = registry(app);
  return app.call_on_main([&]() -> Result<void> {
    std::map<Shortcut, Registration> held;
    {
      std::lock_guard<std::mutex> g(reg->mu);
      // Emptied in one step under the lock; the backend is then called from the local copy with
      // the lock free.
      held.swap(reg->held);
    }
    for (const auto& [s, r] : held) app.backend().ungrab_shortcut(s);
    return {};
  });
}

// Compares parsed shortcuts, so "ctrl+a" finds one registered as "Ctrl+A". A text that does not
// parse is an error, not false.
Result<bool> is_shortcut_registered(App& app, std::string_view text) {
  auto parsed = parse_shortcut(text);
  if (!parsed) return fail(parsed.error());
  auto reg = registry(app);
  std::lock_guard<std::mutex> g(reg->mu);
  return reg->held.count(*parsed) > 0;
}

std::vector<std::string> registered_shortcuts(App& app) {
  auto reg = registry(app);
  std::vector<std::string> out;
  {
    std::lock_guard<std::mutex> g(reg->mu);
    for (const auto& [s, r] : reg->held) out.push_back(s.text());
  }
  // The map follows the order of Shortcut, which need not be that of the texts.
  std::sort(out.begin(), out.end());
  return out;
}

// Hands on changes only: press, press, release calls the handler twice, for the first press and
// for the release.
void dispatch_shortcut_event(App& app, const Shortcut& shortcut, ShortcutState state) {
  auto reg = registry(app);
  ShortcutHandler handler;
  {
    std::lock_guard<std::mutex> g(reg->mu);
    auto it = reg->held.find(shortcut);
    if (it == reg->held.end()) return;
    const bool press = state == ShortcutState::Pressed;
    if (it->second.down == press) return;  // a repeat, or a release we never saw pressed
    it->second.down = press;
    // Copied, so the handler stays alive while it runs even if it unregisters its own shortcut.
    handler = it->second.handler;
  }
  // Called without the lock: a handler may register or free shortcuts.
  if (handler) handler(app, shortcut.text(), ShortcutEvent{shortcut.id(), state});
}

}  // namespace fw
