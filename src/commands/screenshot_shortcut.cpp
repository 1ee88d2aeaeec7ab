#include "commands/screenshot_shortcut.h"

#include <mutex>

#include "lib/settings.h"
#include "lib/state.h"
#include "framework/tray.h"
#include "setup/system.h"

namespace vr_screenshot_lib::commands::screenshot {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::commands::screenshot";

// The stored text of a shortcut key; "first_registry" when absent or unreadable.
std::string stored_shortcut(fw::App& app, const char* key) {
  auto v = settings::read_shortcut(app, key);
  if (!v) {
    LOG_ERROR("[sync_shortcut] ", v.error());
    return settings::kFirstRegistry;
  }
  return *v;
}

// Gives a tray item the key equivalent of `text`; a text that does not parse
// (the empty text, "first_registry") leaves the item without one. Called with
// the AppState lock held. The tray items stay null until the tray is built, and
// until then there is nothing to update.
void set_key_equivalent(const std::shared_ptr<fw::MenuItem>& item, const std::string& text) {
  if (!item) return;
  item->set_accelerator(text);
}

}  // namespace

void sync_shortcuts(fw::App& app, ShortcutKind named) {
  const std::string shot_before = stored_shortcut(app, settings::kShortcutScreenshot);
  const std::string rec_before = stored_shortcut(app, settings::kShortcutRecording);
  setup::system::global_shortcut(app);
  const std::string shot = stored_shortcut(app, settings::kShortcutScreenshot);
  const std::string rec = stored_shortcut(app, settings::kShortcutRecording);

  auto shared = app.state<SharedAppState>();
  if (!shared) return;
  std::lock_guard<std::mutex> lock(shared->mutex);
  if (named == ShortcutKind::Screenshot || shot != shot_before)
    set_key_equivalent(shared->state.screenshot_menu_item, shot);
  if (named == ShortcutKind::Recording || rec != rec_before)
    set_key_equivalent(shared->state.recording_menu_item, rec);
}

fw::Result<void> sync_screenshot_shortcut_event(fw::App& app) {
  sync_shortcuts(app, ShortcutKind::Screenshot);
  return {};
}

}  // namespace vr_screenshot_lib::commands::screenshot
