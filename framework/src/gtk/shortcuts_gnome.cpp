// Global shortcuts on GNOME under Wayland without the GlobalShortcuts portal:
// each combination that does something is kept as one of GNOME's custom
// keybindings (the media-keys plugin's `custom-keybindings`, each at a path of
// ours), which runs this program with the action's arguments. A combination
// is refused when GNOME itself, or one of the user's own custom keybindings,
// already has it. Only our own paths are ever written or removed.
//
// The bindings are brought in line with what is held once the main loop is
// idle, so that a run that frees everything and takes the same keys again
// leaves GNOME's settings untouched. They outlive the program: the keys start
// it when it is not running.
#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "framework/log.h"
#include "gtk/idle_once.h"
#include "gtk/shortcut_service.h"

namespace fw {

namespace {
constexpr const char* kLogTarget = "framework::gtk";
constexpr const char* kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kCustomBinding = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* kCustomList = "custom-keybindings";
constexpr const char* kCustomBase = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
// Our paths: the base, this prefix and the action's id.
constexpr const char* kOurPrefix = "tovik-";
// GNOME's own keybindings, where installed.
constexpr const char* kGnomeKeybindings[] = {
    "org.gnome.desktop.wm.keybindings", "org.gnome.shell.keybindings",   "org.gnome.mutter.keybindings",
    "org.gnome.mutter.wayland.keybindings", kMediaKeys,
};

std::string our_path(const std::string& id) { return std::string(kCustomBase) + kOurPrefix + id + "/"; }
bool is_ours(const std::string& path) { return path.rfind(std::string(kCustomBase) + kOurPrefix, 0) == 0; }

std::vector<std::string> strv(GSettings* s, const char* key) {
  std::vector<std::string> out;
  gchar** v = g_settings_get_strv(s, key);
  for (gchar** p = v; p && *p; ++p) out.emplace_back(*p);
  g_strfreev(v);
  return out;
}

// The accelerators a key holds: one text, or a list of them.
std::vector<std::string> accelerators(GVariant* value) {
  std::vector<std::string> out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    out.emplace_back(g_variant_get_string(value, nullptr));
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
    gsize n = 0;
    const gchar** v = g_variant_get_strv(value, &n);
    for (gsize i = 0; i < n; ++i) out.emplace_back(v[i]);
    g_free(v);
  }
  return out;
}

class GnomeShortcuts : public ShortcutService {
 public:
  GnomeShortcuts(std::string program, GSettingsSchema* custom) : program_(std::move(program)), custom_(custom) {
    media_keys_ = g_settings_new(kMediaKeys);
  }

  ~GnomeShortcuts() override {
    // What was asked for last is written before the program goes.
    sync_soon_.flush();
    g_settings_sync();
    g_object_unref(media_keys_);
    g_settings_schema_unref(custom_);
  }

  Result<void> check(const Shortcut& s, const ShortcutAction& action) const override {
    const auto keys = shortcut_keys(s);
    if (!keys) return fail("the keyboard has no key for " + s.text());
    if (auto holder = gnome_holder(*keys)) return fail(s.text() + " is already GNOME's keybinding " + *holder);
    if (!action.id.empty() && program_.empty()) return fail("this program's path is unknown, so GNOME cannot run it");
    return {};
  }

  Result<void> grab(const Shortcut& s, const ShortcutAction& action) override {
    if (auto r = check(s, action); !r) return r;
    held_[s] = action;
    if (!action.id.empty()) sync_soon_.schedule();
    return {};
  }

  void ungrab(const Shortcut& s) override {
    auto it = held_.find(s);
    if (it == held_.end()) return;
    const bool bound = !it->second.id.empty();
    held_.erase(it);
    if (bound) sync_soon_.schedule();
  }

 private:
  struct Binding {
    std::string name, command, accelerator;
  };

  // Which of GNOME's keybindings (or of the user's own) has these keys, as
  // "<key> of <schema>" or "<name> (<path>)"; nullopt when none.
  std::optional<std::string> gnome_holder(const DesktopKeys& want) const {
    auto same = [&](const std::string& accel) {
      auto k = gnome_accelerator_keys(accel);
      return k && *k == want;
    };
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    for (const char* id : kGnomeKeybindings) {
      GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
      if (!schema) continue;
      GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
      gchar** keys = g_settings_schema_list_keys(schema);
      std::optional<std::string> found;
      for (gchar** k = keys; k && *k && !found; ++k) {
        if (std::string_view(*k) == kCustomList) continue;
        GVariant* value = g_settings_get_value(settings, *k);
        for (const auto& accel : accelerators(value)) {
          if (same(accel)) {
            found = std::string(*k) + " of " + id;
            break;
          }
        }
        g_variant_unref(value);
      }
      g_strfreev(keys);
      g_object_unref(settings);
      g_settings_schema_unref(schema);
      if (found) return found;
    }
    for (const auto& path : strv(media_keys_, kCustomList)) {
      if (is_ours(path)) continue;
      GSettings* custom = g_settings_new_full(custom_, nullptr, path.c_str());
      gchar* accel = g_settings_get_string(custom, "binding");
      gchar* name = g_settings_get_string(custom, "name");
      std::optional<std::string> found;
      if (same(accel)) found = std::string("\"") + name + "\" (" + path + ")";
      g_free(accel);
      g_free(name);
      g_object_unref(custom);
      if (found) return found;
    }
    return std::nullopt;
  }

  // GNOME's settings brought in line with what is held: our bindings for the
  // held actions written, the rest of ours removed, the user's left alone.
  void sync() {
    std::map<std::string, Binding> want;  // by path
    for (const auto& [s, action] : held_) {
      if (action.id.empty()) continue;
      want[our_path(action.id)] =
          Binding{action.description, shortcut_command_line(program_, action.arguments), gnome_accelerator(s)};
    }
    const std::vector<std::string> listed = strv(media_keys_, kCustomList);
    std::vector<std::string> keep;
    for (const auto& path : listed) {
      if (!is_ours(path) || want.count(path)) {
        if (std::find(keep.begin(), keep.end(), path) == keep.end()) keep.push_back(path);
        continue;
      }
      GSettings* gone = g_settings_new_full(custom_, nullptr, path.c_str());
      for (const char* key : {"name", "command", "binding"}) g_settings_reset(gone, key);
      g_object_unref(gone);
      LOG_INFO("GNOME keybinding removed: ", path);
    }
    for (const auto& [path, b] : want) {
      // The binding is complete before GNOME finds it in the list.
      GSettings* custom = g_settings_new_full(custom_, nullptr, path.c_str());
      write_if_changed(custom, "name", b.name);
      write_if_changed(custom, "command", b.command);
      write_if_changed(custom, "binding", b.accelerator);
      g_object_unref(custom);
      if (std::find(keep.begin(), keep.end(), path) == keep.end()) {
        keep.push_back(path);
        LOG_INFO("GNOME keybinding ", b.accelerator, " runs ", b.command);
      }
    }
    if (keep != listed) {
      std::vector<const gchar*> v;
      for (const auto& p : keep) v.push_back(p.c_str());
      v.push_back(nullptr);
      if (!g_settings_set_strv(media_keys_, kCustomList, v.data())) {
        LOG_ERROR("GNOME's custom keybindings could not be written");
      }
    }
    g_settings_sync();
  }

  static void write_if_changed(GSettings* s, const char* key, const std::string& value) {
    gchar* now = g_settings_get_string(s, key);
    const bool same = value == now;
    g_free(now);
    if (!same && !g_settings_set_string(s, key, value.c_str())) {
      LOG_ERROR("GNOME keybinding: ", key, " could not be written");
    }
  }

  std::string program_;
  GSettingsSchema* custom_;  // own reference
  GSettings* media_keys_ = nullptr;
  std::map<Shortcut, ShortcutAction> held_;
  IdleOnce sync_soon_{[this] { sync(); }};
};

}  // namespace

Result<std::unique_ptr<ShortcutService>> make_gnome_shortcuts(std::string program) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* media = source ? g_settings_schema_source_lookup(source, kMediaKeys, TRUE) : nullptr;
  GSettingsSchema* custom = source ? g_settings_schema_source_lookup(source, kCustomBinding, TRUE) : nullptr;
  if (media) g_settings_schema_unref(media);
  if (!media || !custom) {
    if (custom) g_settings_schema_unref(custom);
    return fail(std::string("GNOME's keybinding schemas (") + kMediaKeys + ") are not installed");
  }
  return std::unique_ptr<ShortcutService>(std::make_unique<GnomeShortcuts>(std::move(program), custom));
}

}  // namespace fw
