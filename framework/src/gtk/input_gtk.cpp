// The desktop's double-click time as GTK has it: from the XSETTINGS manager of
// the session, else the user's settings.ini, else GTK's default.
#include "gtk/gtk_backend.h"

namespace fw {

std::optional<int> GtkBackend::double_click_time() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return std::nullopt;
  gint ms = 0;
  g_object_get(settings, "gtk-double-click-time", &ms, nullptr);
  return ms;
}

}  // namespace fw
