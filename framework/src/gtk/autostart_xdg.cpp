// Launch at login as an XDG autostart entry. The entry is judged the way the
// desktop's session reads it, with GLib's key-file parser.
#include <glib.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "framework/files.h"
#include "gtk/gtk_backend.h"

namespace fw {

Result<bool> GtkBackend::autostart_enabled(const std::filesystem::path& entry) {
  std::error_code ec;
  if (!std::filesystem::exists(entry, ec)) {
    if (ec) return fail("cannot look at " + entry.string() + ": " + ec.message());
    return false;
  }
  GKeyFile* file = g_key_file_new();
  GError* e = nullptr;
  bool on = false;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &e)) {
    const char* group = G_KEY_FILE_DESKTOP_GROUP;
    // A key that is absent or not a boolean reads as its default.
    GError* hidden_err = nullptr;
    const bool hidden = g_key_file_get_boolean(file, group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, &hidden_err);
    GError* enabled_err = nullptr;
    const bool enabled = g_key_file_get_boolean(file, group, "X-GNOME-Autostart-enabled", &enabled_err);
    on = g_key_file_has_group(file, group) && !(hidden && !hidden_err) && (enabled || enabled_err);
    g_clear_error(&hidden_err);
    g_clear_error(&enabled_err);
  } else if (e && e->domain == G_FILE_ERROR && e->code != G_FILE_ERROR_NOENT) {
    std::string why = e->message;
    g_clear_error(&e);
    g_key_file_free(file);
    return fail("cannot read " + entry.string() + ": " + why);
  }
  // An entry that does not parse starts nothing: it counts as off.
  g_clear_error(&e);
  g_key_file_free(file);
  return on;
}

Result<void> GtkBackend::autostart_enable(const std::filesystem::path& entry, const std::string& text) {
  WriteOptions o;
  o.mode = 0644;
  o.keep_mode = false;
  o.create_parents = true;
  return write_file_atomic(entry, text, o);
}

Result<void> GtkBackend::autostart_disable(const std::filesystem::path& entry) {
  if (::unlink(entry.c_str()) != 0 && errno != ENOENT)
    return fail("cannot remove " + entry.string() + ": " + errno_text(errno));
  return {};
}

}  // namespace fw
