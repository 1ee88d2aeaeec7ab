#pragma once
// The picture the image layer hands around: 8-bit RGBA rows. The layer works
// on libvips; codec.h reads and writes pictures, pixels.h changes them.
#include <cstdint>
#include <vector>

#include "framework/result.h"

namespace vr_screenshot_lib::utils::image {

struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

// Whether the pixels are exactly width * height * 4 bytes.
inline bool sizes_match(const Image& img) {
  return img.rgba.size() == static_cast<std::size_t>(img.width) * img.height * 4;
}

// Pictures larger than this are refused from their header, before their pixels
// are decoded (100 megapixels: three times an 8K monitor, 400 MB as RGBA).
inline constexpr std::uint64_t kMaxPixels = 100'000'000;

// Starts libvips once per process; every function below calls it. The
// operation cache is off (a file rewritten under the same name is read afresh)
// and loaders not meant for untrusted input (ImageMagick, SVG, PDF, ...) are
// blocked, since masks come from the pages.
fw::Result<void> init();

}  // namespace vr_screenshot_lib::utils::image
