// Wayland: the xdg-activation token. GDK activates the next surface it
// focuses with the display's startup notification id, once.
#include <gdk/gdkwayland.h>

#include "gtk/activation_gtk.h"

namespace fw {
namespace {

class WaylandActivation : public GtkActivation {
 public:
  void use(GtkWindow* win, const ActivationToken& token) override {
    if (token.activation_token.empty()) return;
    gdk_wayland_display_set_startup_notification_id(gtk_widget_get_display(GTK_WIDGET(win)),
                                                    token.activation_token.c_str());
  }
};

}  // namespace

std::shared_ptr<GtkActivation> make_wayland_activation() { return std::make_shared<WaylandActivation>(); }

}  // namespace fw
