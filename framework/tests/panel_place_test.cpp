// Which windows are floating panels, and which monitor a panel covers.
#include <gtest/gtest.h>

#include "common/panel_place.h"

namespace {
using fw::detail::covered_monitor;
using fw::detail::floating_panel;
using fw::detail::PlaceRect;

TEST(CoveredMonitor, APanelCoversItsOwnMonitorOnly) {
  // 1920 × 1080 at the origin and 1600 × 900 to its right; ids 1 and 11 are
  // told apart by place, not by name.
  const std::vector<PlaceRect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1600, 900}};
  struct Case {
    const char* what;
    PlaceRect r;
    std::optional<std::size_t> want;
  } cases[] = {
      {"monitor 1 exactly", {0, 0, 1920, 1080}, 0},
      {"monitor 1's panel: one point taller, one above", {0, -1, 1920, 1081}, 0},
      {"monitor 2's panel", {1920, -1, 1600, 901}, 1},
      {"one point short at the bottom", {0, -1, 1920, 1080}, std::nullopt},
      {"one point short at the right", {1920, -1, 1599, 901}, std::nullopt},
      {"two points above", {0, -2, 1920, 1082}, std::nullopt},
      {"a panel of monitor 1's size on monitor 2", {1920, -1, 1920, 1081}, std::nullopt},
      {"across both monitors", {0, 0, 3520, 1080}, std::nullopt},
      {"the toast", {810, 150, 300, 60}, std::nullopt},
      {"a dialog", {750, 339, 420, 240}, std::nullopt},
      {"nowhere", {5000, 0, 1920, 1080}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(covered_monitor(c.r, monitors), c.want) << c.what;
}

TEST(CoveredMonitor, MonitorsWithNoAreaOrNoneAtAll) {
  EXPECT_EQ(covered_monitor({0, 0, 0, 0}, {{0, 0, 0, 0}}), std::nullopt);
  EXPECT_EQ(covered_monitor({0, 0, 1920, 1080}, {}), std::nullopt);
  // A monitor left of and above the origin.
  EXPECT_EQ(covered_monitor({-1280, -1025, 1280, 1025}, {{0, 0, 1920, 1080}, {-1280, -1024, 1280, 1024}}), 1u);
}

TEST(FloatingPanel, PanelsAgainstWindows) {
  fw::WindowDesc panel;
  panel.decorations = false;
  panel.always_on_top = true;
  panel.focus = false;
  EXPECT_TRUE(floating_panel(panel));
  fw::WindowDesc chooser = panel;  // on top and frameless, but focused when built
  chooser.focus = true;
  EXPECT_FALSE(floating_panel(chooser));
  fw::WindowDesc framed = panel;
  framed.decorations = true;
  EXPECT_FALSE(floating_panel(framed));
  fw::WindowDesc below = panel;
  below.always_on_top = false;
  EXPECT_FALSE(floating_panel(below));
  EXPECT_FALSE(floating_panel(fw::WindowDesc{}));
}

}  // namespace
