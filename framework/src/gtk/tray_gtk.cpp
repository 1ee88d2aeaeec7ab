// The tray icon of the GTK backend. A desktop whose session bus has a
// StatusNotifier watcher (KDE, GNOME with the AppIndicator extension, most
// panels of today) gets a StatusNotifier item through libayatana-appindicator;
// any other gets a GtkStatusIcon, which an XEmbed tray (the system tray
// protocol of X11) shows. Either way the menu is one GtkMenu built from the
// shared items, and it follows their changes. Everything runs on the main
// thread.
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/log.h"
#include "framework/files.h"
#include "framework/tray.h"
#include "gtk/gtk_backend.h"

namespace fw {

namespace {

constexpr const char* kLogTarget = "framework::gtk";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// Whether a StatusNotifier watcher owns its name on the session bus. Without an
// address in the environment there is no bus to ask: GLib would otherwise try
// to start one.
bool status_notifier_watcher_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return false;
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &err);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&err);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

GdkModifierType gdk_modifiers(const Shortcut& s) {
  unsigned m = 0;
  if (s.has(kShortcutShift)) m |= GDK_SHIFT_MASK;
  if (s.has(kShortcutCtrl)) m |= GDK_CONTROL_MASK;
  if (s.has(kShortcutOption)) m |= GDK_MOD1_MASK;
  if (s.has(kShortcutCmd)) m |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(m);
}

// Shows the item's text and key equivalent on its widget.
void apply_item(GtkWidget* widget, const MenuItem& item) {
  gtk_menu_item_set_label(GTK_MENU_ITEM(widget), item.text().c_str());
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
  if (!label || !GTK_IS_ACCEL_LABEL(label)) return;
  guint key = 0;
  GdkModifierType mods = static_cast<GdkModifierType>(0);
  if (auto a = item.accelerator()) {
    key = static_cast<guint>(x11_keysym_for(a->code));
    if (key) mods = gdk_modifiers(*a);
  }
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
}

// The theme's text colour for a template image, which is a shape in black
// and alpha.
GdkPixbuf* tinted(GdkPixbuf* shape) {
  // A window's text colour: a widget outside any window has no theme colour.
  GtkWidget* probe = gtk_window_new(GTK_WINDOW_POPUP);
  GdkRGBA fg{0, 0, 0, 1};
  gtk_style_context_get_color(gtk_widget_get_style_context(probe), GTK_STATE_FLAG_NORMAL, &fg);
  gtk_widget_destroy(probe);
  GdkPixbuf* out = gdk_pixbuf_add_alpha(shape, FALSE, 0, 0, 0);
  if (!out) return nullptr;
  const int w = gdk_pixbuf_get_width(out), h = gdk_pixbuf_get_height(out);
  const int stride = gdk_pixbuf_get_rowstride(out);
  guchar* px = gdk_pixbuf_get_pixels(out);
  const guchar r = static_cast<guchar>(fg.red * 255 + 0.5), g = static_cast<guchar>(fg.green * 255 + 0.5),
               b = static_cast<guchar>(fg.blue * 255 + 0.5);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      guchar* p = px + y * stride + x * 4;
      p[0] = r;
      p[1] = g;
      p[2] = b;
    }
  }
  return out;
}

GdkPixbuf* decode_png(const std::vector<std::uint8_t>& png, std::string* err) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* e = nullptr;
  if (!loader) {
    *err = "no PNG loader";
    return nullptr;
  }
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &e) && gdk_pixbuf_loader_close(loader, &e);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  if (!ok) {
    *err = e ? e->message : "the icon is no PNG image";
    g_clear_error(&e);
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

class GtkTray {
 public:
  GtkTray(App& app) : app_(app) {}
  ~GtkTray() {
    for (auto& item : watched_) item->watch(app_, nullptr);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon_) g_object_unref(status_icon_);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (retry_source_) g_source_remove(retry_source_);
    if (session_bus_) g_object_unref(session_bus_);
    if (indicator_) g_object_unref(indicator_);
    if (menu_) g_object_unref(menu_);
    for (char* id : ids_) g_free(id);
  }

  Result<void> build(const TrayIcon& icon) {
    std::string err;
    GdkPixbuf* shape = decode_png(icon.png, &err);
    if (!shape) return fail("cannot read the tray icon: " + err);
    GdkPixbuf* pixbuf = icon.is_template ? tinted(shape) : g_object_ref(shape);
    g_object_unref(shape);
    if (!pixbuf) return fail("cannot prepare the tray icon");

    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    fill(GTK_MENU_SHELL(menu_), icon.menu);
    gtk_widget_show_all(menu_);

    Result<void> r = status_notifier_watcher_present() ? as_indicator(icon, pixbuf) : as_status_icon(icon, pixbuf);
    g_object_unref(pixbuf);
    return r;
  }

 private:
  // A StatusNotifier item names its icon by a file: ours lies in the private
  // temporary folder.
  Result<void> as_indicator(const TrayIcon& icon, GdkPixbuf* pixbuf) {
    const auto file = app_.paths().temp_dir / "tray-icon.png";
    gchar* bytes = nullptr;
    gsize size = 0;
    GError* e = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &bytes, &size, "png", &e, nullptr)) {
      std::string why = e ? e->message : "unknown error";
      g_clear_error(&e);
      return fail("cannot write the tray icon: " + why);
    }
    WriteOptions private_file;
    private_file.mode = 0600;
    private_file.keep_mode = false;
    auto written = write_file_atomic(file, std::string_view(bytes, size), private_file);
    g_free(bytes);
    if (!written) return fail(written.error());
    icon_file_ = file.string();
    title_ = icon.tooltip;
    // The library's item takes the session bus asynchronously; with the
    // process's shared connection already open it has one from the start.
    if (!session_bus_) session_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!make_indicator()) return fail("cannot make the StatusNotifier item");
    return {};
  }

  bool make_indicator() {
    if (indicator_) g_object_unref(indicator_);
    connected_ = false;
    // A remade item takes an id of its own: the one it replaces may still hold
    // its object path on the bus.
    std::string id = app_.context().identifier;
    if (remakes_ > 0) id += "-" + std::to_string(remakes_);
    indicator_ = app_indicator_new(id.c_str(), icon_file_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) return false;
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(&GtkTray::on_connection), this);
    app_indicator_set_title(indicator_, title_.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    if (!retry_source_) retry_source_ = g_timeout_add_seconds(kRegisterWaitSeconds, &GtkTray::on_register_wait, this);
    return true;
  }

  static void on_connection(AppIndicator*, gboolean connected, gpointer self) {
    static_cast<GtkTray*>(self)->connected_ = connected;
  }

  // The indicator library takes its bus connection and the watcher's proxy
  // asynchronously; under load it can end with a proxy on no connection and
  // then never registers (the item is simply missing from the panel). An item
  // the watcher has not taken after a while is made again, a few times.
  static gboolean on_register_wait(gpointer data) {
    auto* self = static_cast<GtkTray*>(data);
    if (self->connected_ || self->remakes_ >= kMaxRemakes || !status_notifier_watcher_present()) {
      self->retry_source_ = 0;
      return G_SOURCE_REMOVE;
    }
    ++self->remakes_;
    LOG_WARN("[tray] the StatusNotifier watcher has not taken the item; making it again");
    self->retry_source_ = 0;
    self->make_indicator();
    return G_SOURCE_REMOVE;
  }

  Result<void> as_status_icon(const TrayIcon& icon, GdkPixbuf* pixbuf) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    status_icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
    if (!status_icon_) return fail("cannot make the status icon");
    gtk_status_icon_set_tooltip_text(status_icon_, icon.tooltip.c_str());
    gtk_status_icon_set_title(status_icon_, icon.tooltip.c_str());
    gtk_status_icon_set_name(status_icon_, app_.context().identifier.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    // GTK opens no menu on a left click by itself.
    g_signal_connect(status_icon_, "activate", G_CALLBACK(&GtkTray::on_activate), this);
    g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(&GtkTray::on_popup_menu), this);
    return {};
  }

  void fill(GtkMenuShell* shell, const Menu& items) {
    for (const auto& item : items) {
      if (!item) continue;
      GtkWidget* w = nullptr;
      switch (item->kind()) {
        case MenuItemKind::Separator:
          w = gtk_separator_menu_item_new();
          break;
        case MenuItemKind::Submenu: {
          w = gtk_menu_item_new_with_label(item->text().c_str());
          GtkWidget* sub = gtk_menu_new();
          fill(GTK_MENU_SHELL(sub), item->items());
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
          break;
        }
        case MenuItemKind::Plain: {
          w = gtk_menu_item_new_with_label(item->text().c_str());
          apply_item(w, *item);
          char* id = g_strdup(item->id().c_str());
          ids_.push_back(id);
          g_object_set_data(G_OBJECT(w), "tovik-tray", this);
          g_signal_connect(w, "activate", G_CALLBACK(&GtkTray::on_item), id);
          // The widget lives as long as the menu, which lives as long as we do.
          item->watch(app_, [w](const MenuItem& m) { apply_item(w, m); });
          watched_.push_back(item);
          break;
        }
        default:
          // The platform's own items belong to a menu bar; a tray menu shows none.
          continue;
      }
      gtk_menu_shell_append(shell, w);
    }
  }

  void popup(guint button, guint32 time) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, status_icon_, button, time);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  static void on_activate(GtkStatusIcon*, gpointer self) {
    guint button = 0;
    if (GdkEvent* ev = gtk_get_current_event()) {
      if (ev->type == GDK_BUTTON_PRESS || ev->type == GDK_BUTTON_RELEASE) button = ev->button.button;
      gdk_event_free(ev);
    }
    static_cast<GtkTray*>(self)->popup(button, gtk_get_current_event_time());
  }

  static void on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer self) {
    static_cast<GtkTray*>(self)->popup(button, time);
  }

  static void on_item(GtkMenuItem* w, gpointer id) {
    auto* self = static_cast<GtkTray*>(g_object_get_data(G_OBJECT(w), "tovik-tray"));
    if (self) dispatch_menu_event(self->app_, static_cast<const char*>(id));
  }

  App& app_;
  GtkWidget* menu_ = nullptr;
  GtkStatusIcon* status_icon_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  static constexpr guint kRegisterWaitSeconds = 3;
  static constexpr int kMaxRemakes = 3;
  std::string icon_file_;
  std::string title_;
  bool connected_ = false;
  int remakes_ = 0;
  guint retry_source_ = 0;
  GDBusConnection* session_bus_ = nullptr;
  std::vector<char*> ids_;
  std::vector<std::shared_ptr<MenuItem>> watched_;
};

Result<void> GtkBackend::show_tray(const TrayIcon& icon) {
  if (!app_) return fail("the GTK backend is not started");
  if (tray_) return fail("the tray icon exists already");
  auto tray = std::make_shared<GtkTray>(*app_);
  if (auto r = tray->build(icon); !r) return r;
  tray_ = std::move(tray);
  return {};
}

}  // namespace fw
