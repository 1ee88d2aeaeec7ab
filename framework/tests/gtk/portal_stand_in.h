#pragma once
// What a stand-in desktop portal played by a test needs: a second connection
// to the session bus of the test's own (dbus-run-session) that serves one
// interface at the portal's path and owns the portal's name.
#include <gio/gio.h>

#include <cstdlib>

namespace fw_test {

// The connection, or nullptr when any step fails (no bus, the name taken).
inline GDBusConnection* own_portal(GDBusInterfaceInfo* iface, const GDBusInterfaceVTable* vtable, gpointer data) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!bus) return nullptr;
  guint32 answer = 0;
  if (g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", iface, vtable, data, nullptr,
                                        nullptr)) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr, nullptr);
    if (reply) {
      g_variant_get(reply, "(u)", &answer);
      g_variant_unref(reply);
    }
  }
  if (answer == 1) return bus;
  g_object_unref(bus);
  return nullptr;
}

}  // namespace fw_test
