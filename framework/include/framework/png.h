#pragma once
// RGBA pixels as a PNG file.
#include <cstdint>
#include <string>

#include "framework/result.h"

namespace fw {

// `height` rows of `width` 8-bit RGBA pixels, tightly packed, as PNG bytes.
// `compression` is zlib's level, 0 (none) to 9 (smallest). Without
// `filter_rows` every row is stored as it stands: at level 0 the file is then
// a plain copy of the pixels in deflate's stored blocks, which every decoder
// reads and which is the quickest to write and to read.
Result<std::string> encode_png_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                                    int compression, bool filter_rows = true);

}  // namespace fw
