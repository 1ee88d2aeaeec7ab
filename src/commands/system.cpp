#include "commands/system.h"

#include <optional>

#include "framework/autostart.h"
#include "framework/clipboard.h"
#include "framework/tray.h"
#include "framework/shortcuts.h"
#include "lib/labels.h"
#include "lib/settings.h"
#include "lib/texts.h"
#include "lib/state.h"
#include "utils/store.h"

namespace vr_screenshot_lib::commands::system {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::commands::system";
}  // namespace

fw::Result<void> copy_file_to_clipboard(fw::App& app, std::string path) {
  // An empty path would name the root folder; nobody means to copy that.
  if (path.empty()) return fw::fail(texts::clipboard_failed(texts::kEmptyPath));
  if (path.front() != '/') path.insert(path.begin(), '/');
  // Readers of text/uri-list expect a proper URI, so the path is percent-encoded.
  if (auto r = fw::clipboard_set_file_uris(app, {fw::file_uri_from_path(path)}); !r)
    return fw::fail(texts::clipboard_failed(r.error()));
  return {};
}

namespace {
void unregister_stored_shortcut(fw::App& app, const char* key) {
  auto text = settings::read_shortcut(app, key);
  if (!text || text->empty() || *text == settings::kFirstRegistry) return;
  (void)fw::unregister_shortcut(app, *text);
}
}  // namespace

void unregister_screenshot_shortcut(fw::App& app) { unregister_stored_shortcut(app, settings::kShortcutScreenshot); }
void unregister_recording_shortcut(fw::App& app) { unregister_stored_shortcut(app, settings::kShortcutRecording); }

void switch_auto_start(fw::App& app) {
  auto shared = app.state<SharedAppState>();
  std::optional<std::lock_guard<std::mutex>> lock;
  if (shared) lock.emplace(shared->mutex);

  auto before = fw::is_autostart_enabled(app);
  const bool was_on = before && *before;
  const bool want_on = !was_on;
  utils::store::set_store_value(app, settings::kAutoStart, want_on);
  auto switched = want_on ? fw::enable_autostart(app) : fw::disable_autostart(app);
  if (!switched) LOG_ERROR(want_on ? "Failed auto start enable: " : "Failed auto start disable: ", switched.error());

  // The text follows the system. Should it not answer now, a switch that
  // succeeded reached its state and one that failed left the old one.
  auto after = fw::is_autostart_enabled(app);
  const bool is_on = after ? *after : (switched ? want_on : was_on);
  if (!switched) utils::store::set_store_value(app, settings::kAutoStart, is_on);
  if (shared && shared->state.auto_start_menu_item)
    shared->state.auto_start_menu_item->set_text(texts::auto_start_item(is_on));
  app.emit_to(labels::kMain, "sync_setting", fw::Json());
}

}  // namespace vr_screenshot_lib::commands::system
