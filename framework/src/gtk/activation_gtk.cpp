// The activation token kept for the next window presented with the keyboard.
#include <gdk/gdkwayland.h>

#include <utility>

#include "gtk/activation_gtk.h"
#include "gtk/gtk_backend.h"

namespace fw {

void GtkBackend::keep_activation_token(ActivationToken token) {
  if (!token.empty()) kept_activation_ = std::move(token);
}

void GtkBackend::present_with_kept_token(GtkWindow* win) {
  if (!kept_activation_) return;
  const ActivationToken token = std::move(*kept_activation_);
  kept_activation_.reset();
  if (!activation_) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
    activation_ = display && GDK_IS_WAYLAND_DISPLAY(display) ? make_wayland_activation() : make_x11_activation();
  }
  activation_->use(win, token);
}

}  // namespace fw
