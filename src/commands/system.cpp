#include "commands/system.h"

#include "framework/clipboard.h"
#include "framework/shortcuts.h"
#include "lib/settings.h"
#include "lib/texts.h"

namespace vr_screenshot_lib::commands::system {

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

}  // namespace vr_screenshot_lib::commands::system
