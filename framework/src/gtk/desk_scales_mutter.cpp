// Each monitor's scale from GNOME's Mutter (org.gnome.Mutter.DisplayConfig's
// GetCurrentState): its logical monitors, their scale and the current mode of
// the monitor each shows. Read at start and again at every MonitorsChanged.
#include <gio/gio.h>

#include <map>
#include <string>
#include <tuple>

#include "common/desk_scale.h"
#include "framework/log.h"
#include "gtk/desk_scales.h"

namespace fw {
namespace {

// The scales are read with a blocking D-Bus call, flattened into a list of desk monitors and kept,
// so that fill() can apply them without asking the bus. A MonitorsChanged signal reads them again
// before the watcher is told. The factory at the end picks this service when its bus name has an
// owner, and otherwise the one that does nothing.
constexpr const char* kLogTarget = "framework::gtk";
constexpr const char* kBusName = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kPath = "/org/gnome/Mutter/DisplayConfig";
// The calls block the calling thread, so this bounds how long a silent bus or compositor can hold
// it up.
constexpr int kCallTimeoutMs = 2000;

using Connector = std::string;

// GetCurrentState's answer: (u a((ssss)a(siiddada{sv})a{sv}) a(iiduba(ssss)a{sv}) a{sv}).
std::vector<detail::DeskMonitor> desk_monitors(GVariant* state) {
  // Works in two passes: the first notes the size of each connector's current mode, the second
  // looks those up for the logical monitors, which give a position and scale but no pixel size.
  // Each g_variant_get_child_value() returns a reference of its own, which is why every one is
  // paired with an unref.
  GVariant* monitors = g_variant_get_child_value(state, 1);
  GVariant* logical = g_variant_get_child_value(state, 2);
  // Each monitor's current mode, by its connector.
  std::map<Connector, std::pair<int, int>> modes;
  for (gsize i = 0, n = g_variant_n_children(monitors); i < n; ++i) {
    GVariant* monitor = g_variant_get_child_value(monitors, i);
    const char* connector = nullptr;
    GVariant* names = g_variant_get_child_value(monitor, 0);
    // "&s" borrows the string from the variant without copying it, so names has to outlive the
    // uses of connector in the loop below.
    g_variant_get_child(names, 0, "&s", &connector);
    GVariant* mode_list = g_variant_get_child_value(monitor, 1);
    for (gsize k = 0, m = g_variant_n_children(mode_list); k < m; ++k) {
      GVariant* mode = g_variant_get_child_value(mode_list, k);
      gint32 w = 0, h = 0;
      g_variant_get_child(mode, 1, "i", &w);
      g_variant_get_child(mode, 2, "i", &h);
      GVariant* props = g_variant_get_child_value(mode, 6);
      gboolean current = FALSE;
      // A mode without "is-current" is passed over. A monitor that is switched off has no current
      // mode and so gets no entry in modes.
      if (g_variant_lookup(props, "is-current", "b", &current) && current && connector) modes[connector] = {w, h};
      g_variant_unref(props);
      g_variant_unref(mode);
    }
    g_variant_unref(mode_list);
    g_variant_unref(names);
    g_variant_unref(monitor);
  }
  std::vector<detail::DeskMonitor> out;
  for (gsize i = 0, n = g_variant_n_children(logical); i < n; ++i) {
    GVariant* lm = g_variant_get_child_value(logical, i);
    gint32 x = 0, y = 0;
    gdouble scale = 1;
    guint32 transform = 0;
    g_variant_get_child(lm, 0, "i", &x);
    g_variant_get_child(lm, 1, "i", &y);
    g_variant_get_child(lm, 2, "d", &scale);
    g_variant_get_child(lm, 3, "u", &transform);
    GVariant* shown = g_variant_get_child_value(lm, 5);
    // A logical monitor of several (mirrored) monitors shows one size.
    if (g_variant_n_children(shown) > 0) {
      GVariant* names = g_variant_get_child_value(shown, 0);
      const char* connector = nullptr;
      g_variant_get_child(names, 0, "&s", &connector);
      // A logical monitor whose connector has no current mode is left out, since its size in
      // pixels is unknown.
      if (auto it = modes.find(connector ? connector : ""); it != modes.end()) {
        // A copy, so the swap below leaves the entry in modes as it was. A 3840x2160 mode with
        // transform 1 comes out as 2160x3840.
        auto [w, h] = it->second;
        // Turned a quarter (90° or 270°, flipped or not): its sides swap.
        if (transform % 2 == 1) std::swap(w, h);
        out.push_back({x, y, w, h, scale});
      }
      g_variant_unref(names);
    }
    g_variant_unref(shown);
    g_variant_unref(lm);
  }
  g_variant_unref(logical);
  g_variant_unref(monitors);
  return out;
}

// Takes over the caller's reference to the bus and gives it back on destruction. The constructor
// already reads the scales, so fill() has them from the start unless that call failed, in which
// case desk_ is empty.
class MutterDeskScales final : public DeskScales {
 public:
  explicit MutterDeskScales(GDBusConnection* bus) : bus_(bus) { read(); }
  ~MutterDeskScales() override {
    // The subscription holds a bare pointer to this object, so it has to end before the object
    // does.
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }

  std::string name() const override { return "Mutter's display configuration"; }

  void fill(std::vector<Monitor>& monitors) override { detail::apply_desk_scales(monitors, desk_); }

  void watch(std::function<void()> changed) override {
    // The handler looks changed_ up when the signal arrives, so a later watch() replaces the
    // callback and keeps the one subscription.
    changed_ = std::move(changed);
    if (subscription_) return;
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kBusName, kBusName, "MonitorsChanged", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer self) {
          auto* s = static_cast<MutterDeskScales*>(self);
          // Read before the callback runs, so that a fill() made from it sees the new scales. If
          // the read fails the callback still runs, with the old ones.
          s->read();
          if (s->changed_) s->changed_();
        },
        this, nullptr);
  }

 private:
  void read() {
    GError* error = nullptr;
    // The expected reply type is given, so an answer of another shape arrives as an error;
    // desk_monitors() relies on this when it takes children by index without checking.
    GVariant* state = g_dbus_connection_call_sync(
        bus_, kBusName, kPath, kBusName, "GetCurrentState", nullptr,
        G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &error);
    if (!state) {
      // The scales last known stay: a monitor drawn half-size beats none.
      LOG_WARN("the monitors' scales are not known: ", error ? error->message : "no answer");
      if (error) g_error_free(error);
      return;
    }
    desk_ = desk_monitors(state);
    g_variant_unref(state);
    for (const auto& d : desk_)
      LOG_DEBUG("desk monitor at ", d.x, ",", d.y, ": ", d.width_px, "x", d.height_px, " pixels at scale ", d.scale);
  }

  GDBusConnection* bus_;
  guint subscription_ = 0;
  std::vector<detail::DeskMonitor> desk_;
  std::function<void()> changed_;
};

// Asks the bus daemon rather than Mutter, so the question does not start a service that is not
// running. A failed call counts as no owner.
bool has_owner(GDBusConnection* bus, const char* name) {
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                            nullptr);
  if (!r) return false;
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

}  // namespace

std::unique_ptr<DeskScales> make_wayland_desk_scales() {
  // Null when there is no session bus, which leads to the service without scales.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus && has_owner(bus, kBusName)) {
    LOG_INFO("monitor scales from ", kBusName);
    // The reference from g_bus_get_sync() passes to the new object here; on the other path it is
    // dropped below.
    return std::make_unique<MutterDeskScales>(bus);
  }
  if (bus) g_object_unref(bus);
  return make_no_desk_scales();
}

}  // namespace fw
