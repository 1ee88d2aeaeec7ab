// Global shortcuts on the test backend: grabs are recorded, and combinations
// scripted as held by another program are refused as a real display would.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "framework/app.h"
#include "framework/headless.h"

namespace fw {

// Keeps the grabs, the combinations scripted as taken and a log of calls in one record behind a
// mutex. A grab is refused if its combination is marked as taken; otherwise it is stored and
// logged, and press_shortcut then delivers events for it to the app on the main thread. Texts
// given by tests are parsed first, so they are matched as shortcuts and not as strings.
struct HeadlessBackend::Shortcuts {
  mutable std::mutex mu;
  std::map<Shortcut, ShortcutAction> grabbed;
  std::set<Shortcut> elsewhere;
  std::vector<std::string> history;
};

std::shared_ptr<HeadlessBackend::Shortcuts> HeadlessBackend::make_shortcuts() {
  return std::make_shared<Shortcuts>();
}

Result<void> HeadlessBackend::grab_shortcut(const Shortcut& s, const ShortcutAction& action) {
  std::lock_guard<std::mutex> g(shortcuts_->mu);
  if (shortcuts_->elsewhere.count(s)) return fail(s.text() + " is already held by another program");
  // Grabbing the same combination again replaces its action. A refused grab has returned by now
  // and leaves no history entry.
  shortcuts_->grabbed[s] = action;
  shortcuts_->history.push_back("grab " + s.text());
  return {};
}

void HeadlessBackend::ungrab_shortcut(const Shortcut& s) {
  std::lock_guard<std::mutex> g(shortcuts_->mu);
  shortcuts_->grabbed.erase(s);
  // Logged even when the combination was not grabbed.
  shortcuts_->history.push_back("ungrab " + s.text());
}

void HeadlessBackend::script_shortcut_held_elsewhere(const std::string& text, bool held) {
  auto s = parse_shortcut(text);
  // Text that does not parse is ignored without a sign. Marking a combination as held does not
  // take away a grab made earlier; it only stops later ones.
  if (!s) return;
  std::lock_guard<std::mutex> g(shortcuts_->mu);
  if (held) {
    shortcuts_->elsewhere.insert(*s);
  } else {
    shortcuts_->elsewhere.erase(*s);
  }
}

std::vector<std::string> HeadlessBackend::grabbed_shortcuts() const {
  std::lock_guard<std::mutex> g(shortcuts_->mu);
  std::vector<std::string> out;
  for (const auto& [s, action] : shortcuts_->grabbed) out.push_back(s.text());
  // The map is in the order of Shortcut, so the texts are sorted again for a stable list.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<ShortcutAction> HeadlessBackend::grabbed_shortcut_action(const std::string& text) const {
  auto s = parse_shortcut(text);
  if (!s) return std::nullopt;
  std::lock_guard<std::mutex> g(shortcuts_->mu);
  auto it = shortcuts_->grabbed.find(*s);
  if (it == shortcuts_->grabbed.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> HeadlessBackend::shortcut_history() const {
  std::lock_guard<std::mutex> g(shortcuts_->mu);
  return shortcuts_->history;
}

void HeadlessBackend::clear_shortcut_history() {
  std::lock_guard<std::mutex> g(shortcuts_->mu);
  shortcuts_->history.clear();
}

bool HeadlessBackend::press_shortcut(App& app, const std::string& text, ShortcutState state) {
  auto s = parse_shortcut(text);
  if (!s) return false;
  {
    std::lock_guard<std::mutex> g(shortcuts_->mu);
    if (!shortcuts_->grabbed.count(*s)) return false;
  }
  // Made after the lock is released: a handler that grabs or ungrabs takes the same mutex, which
  // is not recursive. Off the main thread, true means posted, not yet delivered.
  auto deliver = [&app, shortcut = *s, state] { dispatch_shortcut_event(app, shortcut, state); };
  if (app.on_main_thread()) {
    deliver();
  } else {
    app.post(deliver);
  }
  return true;
}

}  // namespace fw
