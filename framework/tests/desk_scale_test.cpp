// Which monitors of the X screen take the desk's own scale.
#include <gtest/gtest.h>

#include <cmath>

#include "common/desk_scale.h"

namespace {
using fw::detail::apply_desk_scales;
using fw::detail::DeskMonitor;

fw::Monitor at(int x, int y, unsigned w, unsigned h) {
  fw::Monitor m;
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  return m;
}

TEST(DeskScales, OnlyAMonitorTheXScreenShowsInItsOwnPixelsTakesItsScale) {
  // GNOME's physical layout: 1920 × 1080 at 1 and 2560 × 1600 at 2 beside it.
  const std::vector<fw::Monitor> screen = {at(0, 0, 1920, 1080), at(1920, 0, 2560, 1600)};
  struct Case {
    const char* what;
    std::vector<DeskMonitor> desk;
    double first, second;
  } cases[] = {
      {"the second at scale 2", {{0, 0, 1920, 1080, 1}, {1920, 0, 2560, 1600, 2}}, 1, 2},
      {"both at 1.5", {{0, 0, 1920, 1080, 1.5}, {1920, 0, 2560, 1600, 1.5}}, 1.5, 1.5},
      // The X screen in logical points (the desk magnifies X windows itself):
      // a 2560 × 1600 monitor at 2 is 1280 × 800 there.
      {"the X screen smaller than the mode", {{0, 0, 1920, 1080, 1}, {1920, 0, 5120, 3200, 2}}, 1, 1},
      {"no compositor monitor at that origin", {{0, 0, 1920, 1080, 1}, {1921, 0, 2560, 1600, 2}}, 1, 1},
      {"nothing known of the desk", {}, 1, 1},
      {"a scale below 1", {{0, 0, 1920, 1080, 0.5}, {1920, 0, 2560, 1600, 2}}, 1, 2},
      {"a scale past 4", {{0, 0, 1920, 1080, 8}, {1920, 0, 2560, 1600, 2}}, 1, 2},
      {"a scale that is no number", {{0, 0, 1920, 1080, std::nan("")}, {1920, 0, 2560, 1600, 2}}, 1, 2},
  };
  for (const auto& c : cases) {
    auto monitors = screen;
    monitors[0].desk_scale = monitors[1].desk_scale = 3;  // left from before
    apply_desk_scales(monitors, c.desk);
    EXPECT_EQ(monitors[0].desk_scale, c.first) << c.what;
    EXPECT_EQ(monitors[1].desk_scale, c.second) << c.what;
  }
}

}  // namespace
