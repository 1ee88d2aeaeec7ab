#pragma once
// Screen pixels in the layout a display server hands them over, turned into RGBA.
#include <cstdint>

#include "framework/result.h"

namespace fw::detail {

// The layout of one image's pixels.
struct PixelLayout {
  int bits_per_pixel = 32;  // 16, 24 or 32
  int bytes_per_line = 0;
  bool msb_first = false;   // the image's byte order
  std::uint32_t red_mask = 0xff0000, green_mask = 0xff00, blue_mask = 0xff;
};

// Converts `height` rows of `width` pixels to RGBA (alpha 255) into `out`
// (width * height * 4 bytes). Fails for layouts other than true colour of 16,
// 24 or 32 bits per pixel.
Result<void> to_rgba(const std::uint8_t* data, std::uint32_t width, std::uint32_t height,
                     const PixelLayout& layout, std::uint8_t* out);

}  // namespace fw::detail
