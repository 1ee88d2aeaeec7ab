/*
 * Crops, blends, turns, scales, rounds and greys pictures in memory. The simpler operations work
 * straight on the bytes of an Image. The turning and scaling functions call init, wrap the pixels
 * as a libvips image, chain operations on it and collect the result with vips::to_rgba. libvips
 * evaluates lazily, so much of the computing, and some of the errors, can come in that last call.
 * Each wrap follows a sizes_match check, and no state is kept between calls.
 */
#include "utils/image/pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "utils/image/vips.h"

namespace vr_screenshot_lib::utils::image {

Rect clamp_region(std::uint32_t w, std::uint32_t h, Rect r) {
  Rect out;
  // The origin is limited first so that the unsigned subtractions below cannot wrap. In a picture
  // 100 wide, x = 90 with width 50 becomes 90 and 10, and x = 150 becomes 100 with width 0.
  // Comparing sizes this way also avoids x + width, which could overflow.
  out.x = std::min(r.x, w);
  out.y = std::min(r.y, h);
  out.width = std::min(r.width, w - out.x);
  out.height = std::min(r.height, h - out.y);
  return out;
}

Image crop(const Image& img, Rect r) {
  const Rect c = clamp_region(img.width, img.height, r);
  Image out;
  out.width = c.width;
  out.height = c.height;
  out.rgba.resize(static_cast<std::size_t>(c.width) * c.height * 4);
  // The new pixels are already zero, so a source whose bytes do not match its size gives a
  // transparent picture of the clamped size instead of a read out of range.
  if (!sizes_match(img)) return out;
  const std::size_t row = static_cast<std::size_t>(c.width) * 4;
  for (std::uint32_t j = 0; j < c.height; ++j) {
    // The offset is computed in size_t, so large pictures do not wrap at 32 bits. With a width of
    // 100, x = 90 and y = 2, the first row starts at (2 * 100 + 90) * 4 = 1160.
    const std::uint8_t* src = img.rgba.data() + ((static_cast<std::size_t>(c.y) + j) * img.width + c.x) * 4;
    std::memcpy(out.rgba.data() + j * row, src, row);
  }
  return out;
}

void blend_pixel(std::uint8_t bottom[4], const std::uint8_t top[4]) {
  if (top[3] == 0) return;
  // An opaque pixel is copied whole, which keeps its exact bytes; the float path below could lose
  // one to truncation.
  if (top[3] == 255) {
    std::memcpy(bottom, top, 4);
    return;
  }
  const float max = 255.0f;
  const float a_t = static_cast<float>(top[3]) / max;
  const float a_b = static_cast<float>(bottom[3]) / max;
  const float a = a_b + a_t - a_b * a_t;
  if (a == 0.0f) return;
  for (int i = 0; i < 3; ++i) {
    const float c_t = static_cast<float>(top[i]) / max;
    const float c_b = static_cast<float>(bottom[i]) / max;
    // Colours are summed weighted by alpha, then divided by the joint alpha to return to straight
    // RGBA. Red 200 at alpha 128 over red 100 at alpha 255 gives about 0.394 + 0.195 = 0.589,
    // times 255 is 150.2, stored as 150.
    const float premultiplied = c_t * a_t + c_b * a_b * (1.0f - a_t);
    bottom[i] = static_cast<std::uint8_t>(max * (premultiplied / a));
  }
  bottom[3] = static_cast<std::uint8_t>(max * a);
}

void overlay(Image& bottom, const Image& top) { overlay_at(bottom, top, 0, 0); }

void overlay_at(Image& bottom, const Image& top, std::int64_t x, std::int64_t y) {
  if (!sizes_match(bottom) || !sizes_match(top)) return;
  // The overlapping rectangle, in bottom's pixels.
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  // The offsets are signed and 64-bit, so `top` may start left of or above `bottom`. A top 50 wide
  // at x = -10 over a bottom 100 wide covers columns 0 to 39, and is read from its own column x0 -
  // x = 10.
  const std::int64_t x1 = std::min<std::int64_t>(bottom.width, x + static_cast<std::int64_t>(top.width));
  const std::int64_t y1 = std::min<std::int64_t>(bottom.height, y + static_cast<std::int64_t>(top.height));
  if (x0 >= x1 || y0 >= y1) return;
  for (std::int64_t by = y0; by < y1; ++by) {
    // Both pointers are worked out afresh for each row because the two pictures can have different
    // widths.
    std::uint8_t* b = bottom.rgba.data() + (static_cast<std::size_t>(by) * bottom.width + x0) * 4;
    const std::uint8_t* t =
        top.rgba.data() + (static_cast<std::size_t>(by - y) * top.width + static_cast<std::size_t>(x0 - x)) * 4;
    for (std::int64_t n = x1 - x0; n > 0; --n, b += 4, t += 4) blend_pixel(b, t);
  }
}

Orientation turned(Orientation o, int quarter_turns) {
  // The remainder of a negative number is negative in C++, hence the + 4 and second % 4: from 0, a
  // turn of -1 gives -1, then 3.
  o.quarter_turns = static_cast<std::uint8_t>(((o.quarter_turns + quarter_turns) % 4 + 4) % 4);
  return o;
}

Orientation mirrored(Orientation o, bool vertical) {
  // A mirror after a turn is the reverse turn after the mirror; top to bottom
  // is left to right, then a half turn.
  o.mirrored = !o.mirrored;
  // One turn becomes three, and the outer % 4 brings 4 - 0 back to 0. For a vertical mirror the
  // half turn follows: 1 becomes 3, then 5 % 4 = 1.
  o.quarter_turns = static_cast<std::uint8_t>((4 - o.quarter_turns) % 4);
  return vertical ? turned(o, 2) : o;
}

fw::Result<Image> orient(const Image& img, Orientation o) {
  // Nothing to do: the picture is returned as a copy without starting libvips.
  if (o == Orientation{}) return img;
  if (auto r = init(); !r) return fw::fail(r.error());
  if (!sizes_match(img)) return fw::fail("the pixels do not match the picture's size");
  auto view = vips::wrap(img.rgba.data(), img.width, img.height);
  if (!view) return fw::fail(view.error());
  vips::VImage cur = std::move(*view);
  // The mirror has to come before the turn, the order that mirrored() assumes. Swapping them would
  // give a different picture for one or three quarter turns.
  if (o.mirrored) {
    vips::VImage next;
    if (vips::lib().vips_flip(cur.get(), next.out(), VIPS_DIRECTION_HORIZONTAL, nullptr))
      return fw::fail(vips::error_text("cannot mirror the picture"));
    cur = std::move(next);
  }
  static constexpr VipsAngle kAngles[] = {VIPS_ANGLE_D0, VIPS_ANGLE_D90, VIPS_ANGLE_D180, VIPS_ANGLE_D270};
  if (o.quarter_turns % 4 != 0) {
    vips::VImage next;
    // The remainder keeps the index inside the table even if the field was set directly to 4 or
    // more. One or three turns swap the sides, so 1920 x 1080 becomes 1080 x 1920.
    if (vips::lib().vips_rot(cur.get(), next.out(), kAngles[o.quarter_turns % 4], nullptr))
      return fw::fail(vips::error_text("cannot turn the picture"));
    cur = std::move(next);
  }
  // Turning keeps the number of pixels, so no limit is applied to the result.
  return vips::to_rgba(cur.get(), std::numeric_limits<std::uint64_t>::max());
}

fw::Result<Image> blank(std::uint32_t width, std::uint32_t height) {
  // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and be reported as empty.
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  if (pixels == 0) return fw::fail("the picture would be empty");
  if (pixels > kMaxPixels)
    return fw::fail("a picture of " + std::to_string(width) + "x" + std::to_string(height) + " is more than the " +
                    std::to_string(kMaxPixels) + " pixels allowed");
  Image out;
  out.width = width;
  out.height = height;
  out.rgba.assign(pixels * 4, 0);
  return out;
}

fw::Result<Image> resize_exact(const Image& img, Size size) {
  if (auto r = init(); !r) return fw::fail(r.error());
  if (size.width == 0 || size.height == 0) return fw::fail("a picture cannot be scaled to nothing");
  if (size.width > VIPS_MAX_COORD || size.height > VIPS_MAX_COORD)
    return fw::fail("the scaled picture would be too large");
  // This is where the size of the result is limited, since the to_rgba call at the end is given no
  // effective limit.
  if (static_cast<std::uint64_t>(size.width) * size.height > kMaxPixels)
    return fw::fail("a picture of " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                    " is more than the " + std::to_string(kMaxPixels) + " pixels allowed");
  if (!sizes_match(img)) return fw::fail("the pixels do not match the picture's size");
  if (img.width == size.width && img.height == size.height) return img;
  auto view = vips::wrap(img.rgba.data(), img.width, img.height);
  if (!view) return fw::fail(view.error());
  bool opaque = true;
  // Stops at the first pixel that is not fully opaque. Opaque pictures can skip the premultiply
  // steps, which would not change their colours and work in floats.
  for (std::size_t i = 3; i < img.rgba.size() && opaque; i += 4) opaque = img.rgba[i] == 255;

  vips::VImage cur = std::move(*view);
  if (!opaque) {
    vips::VImage next;
    // Scaling mixes neighbours, so colours are weighted by alpha first. Otherwise the hidden
    // colour of transparent pixels would bleed into visible edges: opaque red mixed equally with
    // transparent green should be red at half alpha, not a red-green blend.
    if (vips::lib().vips_premultiply(cur.get(), next.out(), nullptr)) return fw::fail(vips::error_text("cannot scale the picture"));
    cur = std::move(next);
  }
  const double hscale = static_cast<double>(size.width) / img.width;
  const double vscale = static_cast<double>(size.height) / img.height;
  {
    vips::VImage next;
    // Each axis has its own factor, so 300 x 200 to 150 x 50 uses 0.5 and 0.25. Without "vscale"
    // libvips would apply hscale to both.
    if (vips::lib().vips_resize(cur.get(), next.out(), hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr))
      return fw::fail(vips::error_text("cannot scale the picture"));
    cur = std::move(next);
  }
  if (!opaque) {
    vips::VImage un, rounded, cast;
    // The cast drops fractions, so rounding must come before it: 127.6 becomes 128, not 127. The
    // cast also clips values that the Lanczos kernel pushed outside 0 to 255. The chain stops at
    // the first failure, so no step receives a missing input.
    if (vips::lib().vips_unpremultiply(cur.get(), un.out(), nullptr) || vips::lib().vips_rint(un.get(), rounded.out(), nullptr) ||
        vips::lib().vips_cast_uchar(rounded.get(), cast.out(), nullptr))
      return fw::fail(vips::error_text("cannot scale the picture"));
    cur = std::move(cast);
  }
  // The scale factors give the size asked for; should rounding ever leave a
  // pixel over or short, the edge is cut or repeated.
  if (vips::lib().vips_image_get_width(cur.get()) != static_cast<int>(size.width) ||
      vips::lib().vips_image_get_height(cur.get()) != static_cast<int>(size.height)) {
    vips::VImage next;
    if (vips::lib().vips_embed(cur.get(), next.out(), 0, 0, static_cast<int>(size.width), static_cast<int>(size.height),
                   "extend", VIPS_EXTEND_COPY, nullptr))
      return fw::fail(vips::error_text("cannot scale the picture"));
    cur = std::move(next);
  }
  return vips::to_rgba(cur.get(), std::numeric_limits<std::uint64_t>::max());
}

void round_corners(Image& img, std::uint32_t radius) {
  if (radius == 0 || !sizes_match(img)) return;
  const std::int64_t W = img.width, H = img.height, r = radius;
  const std::int64_t limit = r * r;
  // One corner square: x in [x0, x1), y in [y0, y1), centre (cx, cy).
  auto cut = [&](std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1, std::int64_t cx, std::int64_t cy) {
    x0 = std::max<std::int64_t>(x0, 0), y0 = std::max<std::int64_t>(y0, 0);
    x1 = std::min(x1, W), y1 = std::min(y1, H);
    for (std::int64_t y = y0; y < y1; ++y)
      for (std::int64_t x = x0; x < x1; ++x) {
        const std::int64_t dx = x - cx, dy = y - cy;
        // Only alpha is cleared; the colours stay. With radius 10, pixel (0, 0) lies at 100 + 100
        // = 200 > 100 and is cut, while (3, 3) at 49 + 49 = 98 stays.
        if (dx * dx + dy * dy > limit) img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4 + 3] = 0;
      }
  };
  cut(0, r, 0, r, r, r);
  // The centre W - r - 1 mirrors the left one: at W = 100 and r = 10, column 99 is 10 away from
  // 89, as column 0 is from 10. A corner whose square would start at a negative coordinate is left
  // out.
  if (r <= W) cut(W - r, W, 0, r, W - r - 1, r);
  if (r <= H) cut(0, r, H - r, H, r, H - r - 1);
  if (r <= W && r <= H) cut(W - r, W, H - r, H, W - r - 1, H - r - 1);
}

Size fit_size(std::uint32_t w, std::uint32_t h, std::uint32_t box_w, std::uint32_t box_h) {
  if (w == 0 || h == 0) return {};
  // The tighter side decides: 1920 x 1080 in a 300 x 300 box gives min(0.15625, 0.2778), hence 300
  // x 168.75, rounded to 300 x 169.
  const double ratio = std::min(static_cast<double>(box_w) / w, static_cast<double>(box_h) / h);
  const auto side = [ratio](std::uint32_t v) {
    const double scaled = std::round(static_cast<double>(v) * ratio);
    // The lower bound keeps thin pictures visible: 1000 x 2 in 100 x 100 scales to a height of
    // 0.2, which becomes 1. The upper bound keeps the conversion to 32 bits defined.
    return static_cast<std::uint32_t>(std::clamp(scaled, 1.0, 4294967295.0));
  };
  return {side(w), side(h)};
}

fw::Result<Image> thumbnail(const Image& img, Size size) {
  if (auto r = init(); !r) return fw::fail(r.error());
  if (size.width == 0 || size.height == 0) return fw::fail("a thumbnail cannot be empty");
  if (size.width > VIPS_MAX_COORD || size.height > VIPS_MAX_COORD) return fw::fail("the thumbnail is too large");
  if (!sizes_match(img)) return fw::fail("the pixels do not match the picture's size");
  auto view = vips::wrap(img.rgba.data(), img.width, img.height);
  if (!view) return fw::fail(view.error());
  vips::VImage out;
  // VIPS_SIZE_FORCE makes libvips ignore the aspect ratio; by default it would fit the picture
  // inside the box and could return a smaller one.
  if (vips::lib().vips_thumbnail_image(view->get(), out.out(), static_cast<int>(size.width), "height",
                           static_cast<int>(size.height), "size", VIPS_SIZE_FORCE, nullptr))
    return fw::fail(vips::error_text("cannot make the thumbnail"));
  auto result = vips::to_rgba(out.get(), std::numeric_limits<std::uint64_t>::max());
  if (!result) return result;
  // Callers can rely on the exact size: a different one is an error here, whereas resize_exact
  // pads or cuts the edge.
  if (result->width != size.width || result->height != size.height) {
    return fw::fail("the thumbnail came out " + std::to_string(result->width) + "x" + std::to_string(result->height) +
                    " instead of " + std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  return result;
}

GreyImage to_grey(const Image& img) {
  GreyImage out;
  // Pixels that do not match the size give an empty 0 x 0 result.
  if (!sizes_match(img)) return out;
  out.width = img.width;
  out.height = img.height;
  const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
  out.luma.resize(n);
  const std::uint8_t* p = img.rgba.data();
  for (std::size_t i = 0; i < n; ++i, p += 4) {
    // The weights add up to 10000, so white gives exactly 255 and the result fits a byte. For
    // (200, 100, 50) the sum is 425200 + 715200 + 36100 = 1176500, which gives 117.
    const std::uint32_t l = (2126u * p[0] + 7152u * p[1] + 722u * p[2]) / 10000u;
    out.luma[i] = static_cast<std::uint8_t>(l);
  }
  return out;
}

}  // namespace vr_screenshot_lib::utils::image
