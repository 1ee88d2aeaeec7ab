#pragma once
// Small pictures made by the image tests.
#include <array>
#include <cstdint>

#include "utils/image/image.h"

namespace tovik_test {

using Pixel = std::array<std::uint8_t, 4>;
using vr_screenshot_lib::utils::image::Image;

// Every pixel tells where it is: R = x mod 256, G = y mod 256, B = the 256-blocks.
inline Image pattern(std::uint32_t w, std::uint32_t h) {
  Image img{w, h, {}};
  img.rgba.reserve(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      img.rgba.push_back(static_cast<std::uint8_t>(x % 256));
      img.rgba.push_back(static_cast<std::uint8_t>(y % 256));
      img.rgba.push_back(static_cast<std::uint8_t>(x / 256 + 16 * (y / 256)));
      img.rgba.push_back(static_cast<std::uint8_t>(255 - (x + y) % 7));  // alpha survives too
    }
  return img;
}

inline Image filled(std::uint32_t w, std::uint32_t h, Pixel p) {
  Image img{w, h, {}};
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) img.rgba.insert(img.rgba.end(), p.begin(), p.end());
  return img;
}

inline Pixel at(const Image& img, std::uint32_t x, std::uint32_t y) {
  const auto* p = img.rgba.data() + (static_cast<std::size_t>(y) * img.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace tovik_test
