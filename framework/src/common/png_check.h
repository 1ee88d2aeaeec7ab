#pragma once
// Whether bytes are a PNG picture that decodes whole (libpng): signature,
// chunks, checksums and the compressed pixels, within the sizes we accept.
#include <cstdint>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace fw::detail {

Result<void> check_png(std::string_view bytes);

// A PNG picture's pixels, 8 bits to a channel, in the order of libpng's
// simplified `format` (PNG_FORMAT_RGBA, PNG_FORMAT_GRAY …), within the same
// sizes as check_png; its errors name the picture as `what`.
struct PngPixels {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bytes;
};
Result<PngPixels> decode_png_pixels(std::string_view bytes, std::uint32_t format, std::string_view what);

// The same as RGBA with every alpha 255 (a screen has no see-through
// pixels), read for speed, for a desk picture decoded while the user waits:
// 8-bit RGB and RGBA rows inflate through libdeflate; other pictures go to
// libpng, with the rows straight into place, turned into opaque RGBA in the
// one pass, and no Adler-32 sum (each chunk's CRC still checks every
// compressed byte).
Result<PngPixels> decode_png_opaque_rgba(std::string_view bytes, std::string_view what);

}  // namespace fw::detail
