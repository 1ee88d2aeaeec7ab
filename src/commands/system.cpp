#include "commands/system.h"

#include "framework/clipboard.h"
#include "framework/shortcuts.h"
#include "setup/system.h"
#include "utils/store.h"

namespace vr_screenshot_lib::commands::system {

fw::Result<void> copy_file_to_clipboard(fw::App& app, std::string path) {
  // An empty path would name the root folder; nobody means to copy that.
  if (path.empty()) return fw::fail("写入剪贴板失败: 文件路径为空");
  if (path.front() != '/') path.insert(path.begin(), '/');
  // Readers of text/uri-list expect a proper URI, so the path is percent-encoded.
  if (auto r = fw::clipboard_set_file_uris(app, {fw::file_uri_from_path(path)}); !r)
    return fw::fail("写入剪贴板失败: " + r.error());
  return {};
}

namespace {
void unregister_stored_shortcut(fw::App& app, const char* key) {
  auto v = utils::store::get_store_value(app, key, "");
  if (!v || !v->is_string()) return;
  const auto& text = v->get_ref<const std::string&>();
  if (text.empty() || text == setup::system::kFirstRegistry) return;
  (void)fw::unregister_shortcut(app, text);
}
}  // namespace

void unregister_screenshot_shortcut(fw::App& app) { unregister_stored_shortcut(app, "shortcut_screenshot"); }
void unregister_recording_shortcut(fw::App& app) { unregister_stored_shortcut(app, "shortcut_recording"); }

}  // namespace vr_screenshot_lib::commands::system
