// Screen pixels of any true-colour layout, turned into RGBA.
#include "common/pixel_convert.h"

#include "common/parts.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace fw::detail {

namespace {

// Turns rows of raw screen pixels into tightly packed RGBA. to_rgba checks the layout, then takes
// one of two paths: a whole-word swap for the usual 32-bit order, or a general loop that builds
// each pixel value byte by byte and passes it to channel with shifts and widths taken from the
// masks. Both paths hand ranges of rows to in_parts; a range writes just its own rows of the
// output, so threads share no written memory.
int mask_shift(std::uint32_t mask) { return mask ? std::countr_zero(mask) : 0; }
int mask_bits(std::uint32_t mask) { return std::popcount(mask); }

// A 4K screen is 8 million pixels: a few threads share its rows.
constexpr std::size_t kPixelsPerThread = 1u << 21;
constexpr std::size_t kMaxThreads = 4;

// One channel of a pixel value, widened or narrowed to 8 bits.
inline std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask, int shift, int bits) {
  std::uint32_t v = (pixel & mask) >> shift;
  if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
  // Rounds to the nearest of 255 steps: a 5-bit 16 gives (16 * 255 + 15) / 31 = 132, and 31 gives
  // 255. A width of 0 would divide by zero, which is why to_rgba refuses empty masks.
  return static_cast<std::uint8_t>((v * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1));
}

}  // namespace

Result<void> to_rgba(const std::uint8_t* data, std::uint32_t width, std::uint32_t height,
                     const PixelLayout& layout, std::uint8_t* out) {
  const int bpp = layout.bits_per_pixel;
  if (bpp != 16 && bpp != 24 && bpp != 32)
    return Error{"unsupported screen format: " + std::to_string(bpp) + " bits per pixel"};
  if (!layout.red_mask || !layout.green_mask || !layout.blue_mask)
    return Error{"unsupported screen format: not true colour"};
  const int bytes = bpp / 8;
  // Rows may be longer than their pixels because of padding, so the source steps by bytes_per_line
  // and the output by width * 4.
  if (layout.bytes_per_line < static_cast<long>(width) * bytes) return Error{"the image rows are too short"};

  // The usual screen: 32 bits, blue in the first byte in memory order. Done on
  // whole words so the compiler can vectorise it.
  const bool bgrx_words = bpp == 32 && layout.red_mask == 0xff0000 && layout.green_mask == 0xff00 &&
                          layout.blue_mask == 0xff;
  if (bgrx_words && !layout.msb_first && std::endian::native == std::endian::little) {
    // The quotient turns pixels into rows: a width of 3840 gives 546. The max keeps a zero width
    // from dividing by zero.
    in_parts(height, kPixelsPerThread / std::max<std::uint32_t>(width, 1), kMaxThreads, [&](std::size_t from, std::size_t to) {
      for (std::size_t y = from; y < to; ++y) {
        const std::uint8_t* row = data + y * layout.bytes_per_line;
        std::uint8_t* dst = out + y * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
          std::uint32_t v;
          std::memcpy(&v, row + x * 4, 4);
          // Swaps red and blue and sets alpha: 0x00112233 becomes 0xff332211, which lies in memory
          // as 11 22 33 ff.
          std::uint32_t o = ((v >> 16) & 0xffu) | (v & 0xff00u) | ((v & 0xffu) << 16) | 0xff000000u;
          std::memcpy(dst + x * 4, &o, 4);
        }
      }
    });
    return {};
  }

  const int rs = mask_shift(layout.red_mask), gs = mask_shift(layout.green_mask), bs = mask_shift(layout.blue_mask);
  const int rb = mask_bits(layout.red_mask), gb = mask_bits(layout.green_mask), bb = mask_bits(layout.blue_mask);
  in_parts(height, kPixelsPerThread / std::max<std::uint32_t>(width, 1), kMaxThreads, [&](std::size_t from, std::size_t to) {
    for (std::size_t y = from; y < to; ++y) {
      const std::uint8_t* p = data + y * layout.bytes_per_line;
      std::uint8_t* dst = out + y * width * 4;
      for (std::uint32_t x = 0; x < width; ++x, p += bytes, dst += 4) {
        std::uint32_t v = 0;
        if (layout.msb_first)
          for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
        else
          for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
        dst[0] = channel(v, layout.red_mask, rs, rb);
        dst[1] = channel(v, layout.green_mask, gs, gb);
        dst[2] = channel(v, layout.blue_mask, bs, bb);
        dst[3] = 255;
      }
    }
  });
  return {};
}

}  // namespace fw::detail
