// Which edge of a frameless window a press resizes from.
#include <gtest/gtest.h>

#include "common/window_edges.h"

namespace {
using fw::detail::resize_edge;
using fw::detail::WindowEdge;

TEST(ResizeEdge, SidesCornersAndTheInside) {
  // A 1280 × 720 window; the border is 6 points, a corner reaches 18 along a side.
  struct Case {
    double x, y;
    std::optional<WindowEdge> edge;
  } cases[] = {
      {640, 360, std::nullopt},          // the middle
      {6, 360, std::nullopt},            // just inside the left border
      {640, 6, std::nullopt},            // just inside the top border
      {0, 360, WindowEdge::West},
      {5.9, 360, WindowEdge::West},
      {1279, 360, WindowEdge::East},
      {1274, 360, WindowEdge::East},
      {640, 0, WindowEdge::North},
      {640, 719, WindowEdge::South},
      {0, 0, WindowEdge::NorthWest},
      {1279, 719, WindowEdge::SouthEast},
      {17, 2, WindowEdge::NorthWest},    // along the top, still within the corner's reach
      {18, 2, WindowEdge::North},
      {2, 710, WindowEdge::SouthWest},   // along the left side near the bottom
      {1277, 10, WindowEdge::NorthEast},
      {1262, 716, WindowEdge::SouthEast},
      {-1, 360, std::nullopt},           // outside the window
      {640, 720, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resize_edge(c.x, c.y, 1280, 720), c.edge) << c.x << "," << c.y;
}

TEST(ResizeEdge, ASmallWindowKeepsItsCornersApart) {
  // 20 × 20: every point is near some side; the corners still win at the ends.
  EXPECT_EQ(resize_edge(0, 0, 20, 20), WindowEdge::NorthWest);
  EXPECT_EQ(resize_edge(19, 19, 20, 20), WindowEdge::SouthEast);
  EXPECT_EQ(resize_edge(10, 0, 20, 20), WindowEdge::NorthWest);  // both corners in reach: the first
  EXPECT_EQ(resize_edge(10, 10, 20, 20), std::nullopt);
}
}  // namespace
