#pragma once
// Changing pictures: cutting, compositing, turning and mirroring, scaling and
// greyscale.
#include <cstdint>
#include <vector>

#include "framework/result.h"
#include "utils/image/image.h"

namespace vr_screenshot_lib::utils::image {

struct Rect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The part of the rectangle inside a picture of `w` × `h`: the origin is moved
// in to the picture at most, then the size is cut at the edges (possibly to 0).
Rect clamp_region(std::uint32_t w, std::uint32_t h, Rect r);
// A new picture of the clamped rectangle (possibly empty).
Image crop(const Image& img, Rect r);

// Source-over of one RGBA pixel `top` over `bottom`, in single-precision
// floats, each channel cut to a whole number.
void blend_pixel(std::uint8_t bottom[4], const std::uint8_t top[4]);
// Lays `top` over `bottom` with its top-left corner at (0, 0); only the
// overlapping area is touched.
void overlay(Image& bottom, const Image& top);

// One of the eight ways a picture can lie: mirrored left to right first when
// `mirrored`, then turned clockwise by `quarter_turns` × 90 degrees (0 … 3).
// Any run of turns and mirrors comes down to one of these.
struct Orientation {
  std::uint8_t quarter_turns = 0;
  bool mirrored = false;
  bool operator==(const Orientation&) const = default;
};
// `o`, then a clockwise turn by `quarter_turns` × 90 degrees.
Orientation turned(Orientation o, int quarter_turns);
// `o`, then a mirror left to right (`vertical` false) or top to bottom.
Orientation mirrored(Orientation o, bool vertical);
// A new picture lying as `o` says (turned by 90 or 270 degrees it swaps its
// width and height).
fw::Result<Image> orient(const Image& img, Orientation o);

struct Size {
  std::uint32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// The size of `w` × `h` scaled to fit the box, keeping its aspect ratio (a
// smaller picture is enlarged); halves rounded away from zero, at least 1.
Size fit_size(std::uint32_t w, std::uint32_t h, std::uint32_t box_w, std::uint32_t box_h);
// The picture scaled to exactly `size` with libvips' fast thumbnail sampling.
fw::Result<Image> thumbnail(const Image& img, Size size);

// ---- composition ----------------------------------------------------------

// A fully transparent picture of the size (every byte 0). Larger than
// kMaxPixels, or empty, is an error.
fw::Result<Image> blank(std::uint32_t width, std::uint32_t height);
// The picture scaled to exactly `size` (its aspect ratio not kept) with the
// Lanczos3 filter, each direction by its own factor. A picture with see-through
// pixels is scaled with its colours premultiplied by alpha, so transparent
// pixels lend no colour to their neighbours.
fw::Result<Image> resize_exact(const Image& img, Size size);
// Lays `top` over `bottom` (source over, as blend_pixel) with its top-left
// corner at (x, y), which may lie outside `bottom`; what falls outside is
// clipped.
void overlay_at(Image& bottom, const Image& top, std::int64_t x, std::int64_t y);
// Makes transparent (alpha 0, colour kept) every pixel of the four r × r corner
// squares whose squared distance from its square's centre point is greater than
// r²: top left (r, r), top right (W − r − 1, r), bottom left (r, H − r − 1),
// bottom right (W − r − 1, H − r − 1). A pixel in several squares is tried
// against each; with r > W there are no right-hand squares, with r > H no bottom ones.
void round_corners(Image& img, std::uint32_t radius);

struct GreyImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> luma;  // width * height bytes
};

// 8-bit luma with the BT.709 weights: (2126 R + 7152 G + 722 B) / 10000,
// integer division; alpha is ignored.
GreyImage to_grey(const Image& img);

}  // namespace vr_screenshot_lib::utils::image
