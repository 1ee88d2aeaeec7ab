/*
 * Maps a press to a window edge or corner: it must lie in the thin border, and a longer reach
 * along that border turns a side into a corner.
 */
#include "common/window_edges.h"

namespace fw::detail {

std::optional<WindowEdge> resize_edge(double x, double y, double width, double height) {
  if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  const bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
  const bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
  if (!left && !right && !top && !bottom) return std::nullopt;
  // Near a corner along either side, the corner.
  const bool near_left = x < kResizeCornerReach, near_right = x >= width - kResizeCornerReach;
  const bool near_top = y < kResizeCornerReach, near_bottom = y >= height - kResizeCornerReach;
  // At 300 by 200, a press at (10, 3) is in the top border and within 18 of the left: NorthWest.
  const bool west = left || ((top || bottom) && near_left);
  // West wins over east, and north over south, when a tiny window's bands overlap.
  const bool east = !west && (right || ((top || bottom) && near_right));
  const bool north = top || ((left || right) && near_top);
  const bool south = !north && (bottom || ((left || right) && near_bottom));
  if (north) return west ? WindowEdge::NorthWest : east ? WindowEdge::NorthEast : WindowEdge::North;
  if (south) return west ? WindowEdge::SouthWest : east ? WindowEdge::SouthEast : WindowEdge::South;
  return west ? WindowEdge::West : WindowEdge::East;
}

}  // namespace fw::detail
