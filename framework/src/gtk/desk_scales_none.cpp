// No desk scale: X11, and the desks that magnify XWayland's windows themselves.
#include "gtk/desk_scales.h"

namespace fw {
namespace {

class NoDeskScales final : public DeskScales {
 public:
  std::string name() const override { return "none"; }
  void fill(std::vector<Monitor>& monitors) override {
    for (Monitor& m : monitors) m.desk_scale = 1.0;
  }
};

}  // namespace

std::unique_ptr<DeskScales> make_no_desk_scales() { return std::make_unique<NoDeskScales>(); }

}  // namespace fw
