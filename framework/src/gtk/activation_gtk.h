#pragma once
// How a window is presented with an activation token: X11 and Wayland differ,
// and the display the program opened picks one for the whole run.
#include <gtk/gtk.h>

#include <memory>

#include "framework/activation.h"

namespace fw {

class GtkActivation {
 public:
  virtual ~GtkActivation() = default;
  // Called just before `win` is presented.
  virtual void use(GtkWindow* win, const ActivationToken& token) = 0;
};

std::shared_ptr<GtkActivation> make_x11_activation();      // activation_x11.cpp
std::shared_ptr<GtkActivation> make_wayland_activation();  // activation_wayland.cpp

}  // namespace fw
