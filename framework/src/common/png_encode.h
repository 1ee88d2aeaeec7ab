#pragma once
// RGBA pixels as a PNG file.
#include <cstdint>
#include <string>

#include "framework/result.h"

namespace fw::detail {

// `height` rows of `width` 8-bit RGBA pixels, tightly packed, as PNG bytes.
// `compression` is zlib's level, 0 (none) to 9 (smallest).
Result<std::string> encode_png_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                                    int compression);

}  // namespace fw::detail
