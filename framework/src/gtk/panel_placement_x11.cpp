// An X11 session: the window manager honours the places the windows ask for,
// and the panels stay as they are built.
#include "gtk/panel_placement.h"

namespace fw {
namespace {

class X11Placement : public PanelPlacement {
 public:
  std::string name() const override { return "the window manager's"; }
  void realized(GtkWindow*, const WindowDesc&) override {}
  void mapping(GtkWindow*, const WindowDesc&, const detail::PlaceRect&) override {}
  void focusing(GtkWindow*, const WindowDesc&, guint32) override {}
};

}  // namespace

std::unique_ptr<PanelPlacement> make_x11_placement() { return std::make_unique<X11Placement>(); }

}  // namespace fw
