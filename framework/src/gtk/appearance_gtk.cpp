// The desktop's dark style for the pages. WebKitGTK draws a page's
// "prefers-color-scheme" from GTK's settings alone: gtk-application-prefer-
// dark-theme, or a theme whose name ends in "-dark". A desktop whose dark
// style keeps its theme (GNOME's 'prefer-dark' with "Adwaita") states it
// through the XDG desktop portal instead: org.freedesktop.appearance
// color-scheme, with SettingChanged when the user switches. We read that
// (GNOME's own setting while no portal answers), set GTK's prefer-dark from
// it and follow its changes, and every view repaints in the new style.
//
// Nothing here holds up the start: the bus, the first reading and the changes
// all come in on the main loop. Nor do we start the portal: started with us,
// it and its backends (four processes) take the processor from our first page,
// 50 to 120 ms later on the start-up benchmark's desk. A portal that runs is
// read at once, one that starts later (any program of the session asking for
// it) as soon as its name is on the bus. Without a bus there is nothing to
// ask, and GTK's settings stay as they are.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "common/appearance_rules.h"
#include "framework/log.h"
#include "gtk/gtk_backend.h"

namespace fw {

namespace {

constexpr const char* kLogTarget = "framework::gtk";

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr const char* kGnomeSchema = "org.gnome.desktop.interface";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

// A portal that has just started answers that it has no such setting until
// its backends are up: asked again this often, this many times.
constexpr guint kReadAgainMs = 1000;
constexpr int kReadAttempts = 5;

// Whether there is a session bus to ask. With no address in the environment and
// no bus socket in the runtime folder, GLib would try to start a bus of its own.
bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  const std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The number inside the portal's answer: Read wraps the value in a variant
// once more than ReadOne does, and so did some portals in their signals.
std::optional<std::uint32_t> portal_number(GVariant* value) {
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<std::uint32_t> n;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) n = g_variant_get_uint32(v);
  g_variant_unref(v);
  return n;
}

const char* scheme_text(detail::ColorScheme s) {
  switch (s) {
    case detail::ColorScheme::PreferDark:
      return "dark";
    case detail::ColorScheme::PreferLight:
      return "light";
    case detail::ColorScheme::NoPreference:
      break;
  }
  return "no preference";
}

}  // namespace

class GtkAppearance {
 public:
  GtkAppearance() : cancel_(g_cancellable_new()) {}

  ~GtkAppearance() {
    // Answers still on their way find the cancellation and leave us alone.
    g_cancellable_cancel(cancel_);
    if (retry_source_) g_source_remove(retry_source_);
    if (watch_) g_bus_unwatch_name(watch_);
    if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    drop_gsetting();
    if (bus_) g_object_unref(bus_);
    g_object_unref(cancel_);
  }

  GtkAppearance(const GtkAppearance&) = delete;
  GtkAppearance& operator=(const GtkAppearance&) = delete;

  void start() {
    if (!session_bus_present()) {
      LOG_DEBUG("[appearance] no session bus: GTK's own settings decide light or dark");
      return;
    }
    g_bus_get(G_BUS_TYPE_SESSION, cancel_, &GtkAppearance::on_bus, this);
  }

 private:
  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &err);
    if (!bus) {
      const bool cancelled = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      if (!cancelled) LOG_DEBUG("[appearance] no session bus: ", err->message);
      g_clear_error(&err);
      if (!cancelled) static_cast<GtkAppearance*>(data)->follow_gsetting();
      return;
    }
    auto* self = static_cast<GtkAppearance*>(data);
    self->bus_ = bus;
    // Subscribed before any reading, so no change falls between the two.
    self->subscription_ = g_dbus_connection_signal_subscribe(
        bus, kPortal, kSettings, "SettingChanged", kPortalPath, kNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
        &GtkAppearance::on_setting_changed, self, nullptr);
    // Watched without starting it: one of the two calls comes at once.
    self->watch_ = g_bus_watch_name_on_connection(bus, kPortal, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &GtkAppearance::on_portal_appeared,
                                                  &GtkAppearance::on_portal_vanished, self, nullptr);
  }

  static void on_portal_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<GtkAppearance*>(data);
    self->attempts_ = 0;
    self->read("ReadOne");
  }

  // No portal (at start, or it has ended): GNOME's setting meanwhile.
  static void on_portal_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<GtkAppearance*>(data);
    if (self->retry_source_) {
      g_source_remove(self->retry_source_);
      self->retry_source_ = 0;
    }
    self->portal_answered_ = false;
    self->follow_gsetting();
  }

  // ReadOne answers the value itself; portals before version 2 of the
  // interface have Read only.
  void read(const char* method) {
    ++attempts_;
    g_dbus_connection_call(bus_, kPortal, kPortalPath, kSettings, method, g_variant_new("(ss)", kNamespace, kKey),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancel_,
                           std::string_view(method) == "ReadOne" ? &GtkAppearance::on_read_one
                                                                 : &GtkAppearance::on_read,
                           this);
  }

  static void on_read_one(GObject* bus, GAsyncResult* result, gpointer data) { answered(bus, result, data, "ReadOne"); }
  static void on_read(GObject* bus, GAsyncResult* result, gpointer data) { answered(bus, result, data, "Read"); }

  static void answered(GObject* bus, GAsyncResult* result, gpointer data, const char* method) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &err);
    if (!reply) {
      if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_clear_error(&err);
        return;
      }
      auto* self = static_cast<GtkAppearance*>(data);
      if (std::string_view(method) == "ReadOne" && g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
        g_clear_error(&err);
        self->read("Read");
        return;
      }
      gchar* remote = g_dbus_error_get_remote_error(err);
      const bool not_yet = remote && std::string_view(remote) == "org.freedesktop.portal.Error.NotFound";
      g_free(remote);
      LOG_DEBUG("[appearance] the desktop portal did not answer: ", err->message);
      g_clear_error(&err);
      // A portal without the setting, or without it yet: GNOME's setting
      // meanwhile, and the portal's signal should it speak later.
      self->follow_gsetting();
      if (not_yet && self->attempts_ < kReadAttempts && !self->retry_source_) {
        self->retry_method_ = method;
        self->retry_source_ = g_timeout_add(kReadAgainMs, &GtkAppearance::on_read_again, self);
      }
      return;
    }
    auto* self = static_cast<GtkAppearance*>(data);
    GVariant* value = g_variant_get_child_value(reply, 0);
    self->from_portal(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  }

  static gboolean on_read_again(gpointer data) {
    auto* self = static_cast<GtkAppearance*>(data);
    self->retry_source_ = 0;
    if (!self->portal_answered_) self->read(self->retry_method_);
    return G_SOURCE_REMOVE;
  }

  static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* params, gpointer data) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(params, "(&s&sv)", &ns, &key, &value);
    if (std::string_view(ns) == kNamespace && std::string_view(key) == kKey) {
      static_cast<GtkAppearance*>(data)->from_portal(value);
    }
    g_variant_unref(value);
  }

  void from_portal(GVariant* value) {
    auto n = portal_number(value);
    if (!n) {
      LOG_WARN("[appearance] the desktop portal's color-scheme is not a number: ", g_variant_get_type_string(value));
      return;
    }
    // The portal speaks for the desktop from now on; GNOME's setting, if we
    // were following it, is one of the sources the portal itself reads.
    drop_gsetting();
    portal_answered_ = true;
    apply(detail::color_scheme_from_portal(*n), "the desktop portal");
  }

  // GNOME's setting, where its schema is installed (GSettings aborts on a
  // schema it does not know).
  void follow_gsetting() {
    if (portal_answered_ || gsettings_) return;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kGnomeSchema, TRUE);
    if (!schema) return;
    if (g_settings_schema_has_key(schema, kKey)) gsettings_ = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    if (!gsettings_) return;
    g_signal_connect(gsettings_, "changed::color-scheme", G_CALLBACK(&GtkAppearance::on_gsetting_changed), this);
    from_gsetting();
  }

  void drop_gsetting() {
    if (!gsettings_) return;
    g_signal_handlers_disconnect_by_data(gsettings_, this);
    g_clear_object(&gsettings_);
  }

  static void on_gsetting_changed(GSettings*, const gchar*, gpointer data) {
    static_cast<GtkAppearance*>(data)->from_gsetting();
  }

  void from_gsetting() {
    gchar* nick = g_settings_get_string(gsettings_, kKey);
    const auto scheme = detail::color_scheme_from_gsetting(nick ? nick : "");
    g_free(nick);
    apply(scheme, "GNOME's setting");
  }

  // Every change of GTK's settings restyles every view, so only a change is
  // made: none for a desktop without a preference at start.
  void apply(detail::ColorScheme scheme, const char* source) {
    if (applied_ == scheme) return;
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    LOG_INFO("[appearance] ", source, ": ", scheme_text(scheme));
    applied_ = scheme;
    if (const auto dark = detail::prefer_dark_for(scheme)) {
      g_object_set(settings, kPreferDark, *dark ? TRUE : FALSE, nullptr);
      overriding_ = true;
    } else if (overriding_) {
      // Back to what the desktop's settings and the user's settings.ini say.
      gtk_settings_reset_property(settings, kPreferDark);
      overriding_ = false;
    }
  }

  GCancellable* cancel_;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  guint watch_ = 0;
  int attempts_ = 0;  // readings since the portal's name appeared
  guint retry_source_ = 0;
  const char* retry_method_ = "ReadOne";
  GSettings* gsettings_ = nullptr;
  bool portal_answered_ = false;
  std::optional<detail::ColorScheme> applied_;
  bool overriding_ = false;  // GTK's prefer-dark holds our value, not the user's
};

void GtkBackend::follow_desktop_appearance() {
  appearance_ = std::make_shared<GtkAppearance>();
  appearance_->start();
}

Appearance GtkBackend::appearance() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return Appearance::Light;
  gchar* theme = nullptr;
  gboolean prefer_dark = FALSE;
  g_object_get(settings, "gtk-theme-name", &theme, kPreferDark, &prefer_dark, nullptr);
  const char* override_theme = g_getenv("GTK_THEME");
  detail::ToolkitLook look;
  look.theme_name = theme ? theme : "";
  look.prefer_dark = prefer_dark;
  if (override_theme) look.theme_override = override_theme;
  const Appearance a = detail::look_appearance(look);
  g_free(theme);
  return a;
}

}  // namespace fw
