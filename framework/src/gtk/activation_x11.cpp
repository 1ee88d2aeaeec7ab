// X11: the startup notification id. The window carries it as _NET_STARTUP_ID
// (with the time of the user's action that launched us, when the id has one),
// so a window manager that prevents focus stealing lets it take the keyboard,
// and the launcher's busy feedback ends.
#include "gtk/activation_gtk.h"

namespace fw {
namespace {

class X11Activation : public GtkActivation {
 public:
  void use(GtkWindow* win, const ActivationToken& token) override {
    if (token.startup_id.empty()) return;
    // Realized, the window gets the id at once; mapped, the notification ends.
    gtk_window_set_startup_id(win, token.startup_id.c_str());
  }
};

}  // namespace

std::shared_ptr<GtkActivation> make_x11_activation() { return std::make_shared<X11Activation>(); }

}  // namespace fw
