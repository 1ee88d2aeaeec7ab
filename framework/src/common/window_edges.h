#pragma once
// Resizing a window without a frame from its edges: which edge a press starts
// the resize from.
#include <optional>

namespace fw::detail {

enum class WindowEdge { NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };

// How far in from a side a press still grabs it, in points, and how far along
// a side from a corner the corner is grabbed.
inline constexpr double kResizeBorder = 6;
inline constexpr double kResizeCornerReach = 18;

// The edge or corner of a `width` × `height` window that a press at (x, y)
// (window points) resizes from; nothing inside the border or outside the window.
std::optional<WindowEdge> resize_edge(double x, double y, double width, double height);

}  // namespace fw::detail
