#include "common/png_check.h"

#include <libdeflate.h>
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace fw::detail {

namespace {
constexpr png_uint_32 kMaxSide = 32768;
}

Result<PngPixels> decode_png_pixels(std::string_view bytes, std::uint32_t format, std::string_view what) {
  const std::string name(what);
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
    return Error{"the data is not a PNG picture"};
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  auto failed = [&image](const std::string& why) {
    std::string text = why + ": " + image.message;
    png_image_free(&image);
    return Error{text};
  };
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return failed(name + " cannot be read");
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    return Error{name + " is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                 " pixels, outside 1 to 32768 a side"};
  }
  image.format = format;
  PngPixels pixels;
  pixels.width = image.width;
  pixels.height = image.height;
  pixels.bytes.resize(PNG_IMAGE_SIZE(image));
  // Decoding the pixels checks every chunk and the whole compressed stream.
  if (!png_image_finish_read(&image, nullptr, pixels.bytes.data(), 0, nullptr))
    return failed(name + " does not decode");
  png_image_free(&image);
  return pixels;
}

namespace {

// What the low-level reader works on. It lives before setjmp and is reached
// only through a pointer afterwards, so a longjmp out of libpng leaves it
// whole; libpng's message is kept for the error.
struct OpaqueRead {
  std::string_view bytes;
  std::size_t at = 8;  // after the signature, checked before
  std::string message;
  PngPixels pixels;
  std::vector<png_bytep> rows;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<OpaqueRead*>(png_get_io_ptr(png));
  if (n > r->bytes.size() - r->at) png_error(png, "the data ends early");
  std::memcpy(out, r->bytes.data() + r->at, n);
  r->at += n;
}

void keep_error(png_structp png, png_const_charp message) {
  auto* r = static_cast<OpaqueRead*>(png_get_error_ptr(png));
  r->message = message ? message : "unknown error";
  png_longjmp(png, 1);
}

void no_warning(png_structp, png_const_charp) {}

// ---- 8-bit RGB and RGBA through libdeflate -------------------------------------
//
// A desktop's screenshot is one of these. zlib's inflate, which libpng and
// libspng both use, takes most of a desk picture's decode (30 to 40 ms for
// 1920x1080 here); libdeflate inflates the same stream in a tenth of that,
// but only whole, so the chunks are read here: every chunk's CRC, the header,
// the compressed rows whole (their Adler-32 sum is libdeflate's to check),
// then the five row filters undone. Anything else goes to libpng.

Result<PngPixels> decode_png_with_libpng(std::string_view bytes, const std::string& name);

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct Plain {
  std::uint32_t width = 0, height = 0;
  unsigned channels = 0;  // 3 or 4
};

// The header of an 8-bit RGB or RGBA picture without interlacing; nullopt
// for any other (libpng reads those).
bool plain_header(std::string_view bytes, Plain* out) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 8 + 25 || be32(b + 8) != 13 || std::memcmp(b + 12, "IHDR", 4) != 0) return false;
  const unsigned char* h = b + 16;
  if (h[8] != 8 || (h[9] != 2 && h[9] != 6) || h[10] != 0 || h[11] != 0 || h[12] != 0) return false;
  out->width = be32(h);
  out->height = be32(h + 4);
  out->channels = h[9] == 6 ? 4 : 3;
  return true;
}

unsigned char paeth(unsigned char a, unsigned char b, unsigned char c) {
  const int p = int{a} + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes one row's filter in place; `prior` is the row above, unfiltered
// (zeros for the first), never the same bytes as `row`: the loops without a
// dependence between pixels then run many bytes at a time.
bool unfilter(unsigned filter, unsigned char* __restrict row, const unsigned char* __restrict prior, std::size_t n,
              unsigned bpp) {
  switch (filter) {
    case 0:
      return true;
    case 1:
      for (std::size_t i = bpp; i < n; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<unsigned char>(row[i] + prior[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<unsigned char>(row[i] + (prior[i] >> 1));
      for (std::size_t i = bpp; i < n; ++i)
        row[i] = static_cast<unsigned char>(row[i] + ((unsigned{row[i - bpp]} + prior[i]) >> 1));
      return true;
    case 4:
      for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<unsigned char>(row[i] + prior[i]);
      for (std::size_t i = bpp; i < n; ++i)
        row[i] = static_cast<unsigned char>(row[i] + paeth(row[i - bpp], prior[i], prior[i - bpp]));
      return true;
    default:
      return false;
  }
}

// Every fourth byte of `n` pixels of RGBA made 255, a word at a time.
void make_opaque(unsigned char* pixels, std::size_t n) {
  constexpr std::uint32_t kAlpha = std::endian::native == std::endian::little ? 0xff000000u : 0x000000ffu;
  for (std::size_t x = 0; x < n; ++x) {
    std::uint32_t v;
    std::memcpy(&v, pixels + x * 4, 4);
    v |= kAlpha;
    std::memcpy(pixels + x * 4, &v, 4);
  }
}

Result<PngPixels> decode_plain(std::string_view bytes, const Plain& plain, const std::string& name) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::string compressed;
  bool ended = false;
  for (std::size_t at = 8; !ended;) {
    if (size - at < 12) return Error{name + " does not decode: it ends before its IEND chunk"};
    const std::uint32_t length = be32(b + at);
    if (length > size - at - 12) return Error{name + " does not decode: a chunk runs past the end"};
    const unsigned char* type = b + at + 4;
    const std::uint32_t crc = be32(b + at + 8 + length);
    if (libdeflate_crc32(0, type, 4 + std::size_t{length}) != crc)
      return Error{name + " does not decode: a chunk's CRC does not match"};
    if (std::memcmp(type, "IDAT", 4) == 0) {
      compressed.append(reinterpret_cast<const char*>(type + 4), length);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      ended = true;
    } else if (!(type[0] & 0x20) && std::memcmp(type, "IHDR", 4) != 0 && std::memcmp(type, "PLTE", 4) != 0) {
      // A critical chunk we do not know: libpng refuses it too.
      return Error{name + " does not decode: an unknown critical chunk"};
    }
    at += 12 + std::size_t{length};
  }
  const std::size_t stride = std::size_t{plain.width} * plain.channels;
  const std::size_t raw_size = (stride + 1) * plain.height;
  const std::size_t out_stride = std::size_t{plain.width} * 4;
  // Deflate makes at most 1032 bytes of one: a header that claims more than
  // its rows can hold is refused before anything that size is made.
  if (raw_size / 1032 > compressed.size())
    return Error{name + " does not decode: its compressed rows are too short for its size"};
  // RGBA rows are undone where they were inflated and moved up over the
  // filter bytes, into the pixels' own buffer: a full-screen picture is one
  // allocation of its size, not two (their page faults were a third of the
  // decode). RGB rows widen, so they go into a buffer of their own.
  const bool in_place = plain.channels == 4;
  PngPixels pixels;
  pixels.width = plain.width;
  pixels.height = plain.height;
  std::unique_ptr<unsigned char[]> separate;
  unsigned char* raw = nullptr;
  try {
    if (in_place) {
      pixels.bytes.resize(raw_size);
      raw = pixels.bytes.data();
    } else {
      separate.reset(new unsigned char[raw_size]);
      raw = separate.get();
      pixels.bytes.resize(out_stride * plain.height);
    }
  } catch (const std::bad_alloc&) {
    return Error{name + " is too large to decode"};
  }
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  if (!inflater) return Error{name + " cannot be read: out of memory"};
  std::size_t got = 0;
  const libdeflate_result inflated =
      libdeflate_zlib_decompress(inflater, compressed.data(), compressed.size(), raw, raw_size, &got);
  libdeflate_free_decompressor(inflater);
  if (inflated != LIBDEFLATE_SUCCESS || got != raw_size)
    return Error{name + " does not decode: its compressed rows are damaged or of the wrong size"};
  const std::vector<unsigned char> zeros(stride, 0);
  const unsigned char* prior = zeros.data();
  for (std::uint32_t y = 0; y < plain.height; ++y) {
    unsigned char* line = raw + y * (stride + 1);
    unsigned char* row = line + 1;
    if (!unfilter(line[0], row, prior, stride, plain.channels))
      return Error{name + " does not decode: a row has an unknown filter"};
    unsigned char* out = pixels.bytes.data() + std::size_t{y} * out_stride;
    if (in_place) {
      // Its place ends before the next row's filter byte. The alpha is
      // made opaque at once: a filter reads each channel's own bytes only.
      std::memmove(out, row, stride);
      make_opaque(out, plain.width);
      prior = out;
    } else {
      for (std::uint32_t x = 0; x < plain.width; ++x, out += 4, row += 3) {
        out[0] = row[0];
        out[1] = row[1];
        out[2] = row[2];
        out[3] = 0xff;
      }
      prior = line + 1;
    }
  }
  if (in_place) pixels.bytes.resize(out_stride * plain.height);
  return pixels;
}

}  // namespace

Result<PngPixels> decode_png_opaque_rgba(std::string_view bytes, std::string_view what) {
  const std::string name(what);
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
    return Error{"the data is not a PNG picture"};
  if (Plain plain; plain_header(bytes, &plain)) {
    if (plain.width == 0 || plain.height == 0 || plain.width > kMaxSide || plain.height > kMaxSide)
      return Error{name + " is " + std::to_string(plain.width) + "x" + std::to_string(plain.height) +
                   " pixels, outside 1 to 32768 a side"};
    return decode_plain(bytes, plain, name);
  }
  return decode_png_with_libpng(bytes, name);
}

namespace {

Result<PngPixels> decode_png_with_libpng(std::string_view bytes, const std::string& name) {
  auto state = std::make_unique<OpaqueRead>();
  OpaqueRead* const r = state.get();
  r->bytes = bytes;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r, keep_error, no_warning);
  if (!png) return Error{name + " cannot be read: out of memory"};
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Error{name + " cannot be read: out of memory"};
  }
  // Only plain locals set before this point are used after a longjmp.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Error{name + " does not decode: " + r->message};
  }
  png_set_read_fn(png, r, read_from_memory);
  png_set_sig_bytes(png, 8);
#ifdef PNG_IGNORE_ADLER32
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Error{name + " is " + std::to_string(width) + "x" + std::to_string(height) +
                 " pixels, outside 1 to 32768 a side"};
  }
  const int type = png_get_color_type(png, info);
  // 8-bit RGBA rows (what a desktop's screenshot mostly is) are read as they
  // are and made opaque row by row while they are in the cache; libpng's own
  // strip and filler would cost another pass.
  const bool plain_rgba = type == PNG_COLOR_TYPE_RGB_ALPHA && png_get_bit_depth(png, info) == 8 &&
                          png_get_interlace_type(png, info) == PNG_INTERLACE_NONE;
  if (!plain_rgba) {
    if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_strip_alpha(png);  // an alpha channel, or one made of a tRNS chunk
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
  }
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Error{name + " does not turn into RGBA rows"};
  }
  r->pixels.width = width;
  r->pixels.height = height;
  r->pixels.bytes.resize(static_cast<std::size_t>(width) * height * 4);
  if (plain_rgba) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_bytep row = r->pixels.bytes.data() + static_cast<std::size_t>(y) * width * 4;
      png_read_row(png, row, nullptr);
      for (png_uint_32 x = 0; x < width; ++x) row[x * 4 + 3] = 0xff;
    }
  } else {
    r->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
      r->rows[y] = r->pixels.bytes.data() + static_cast<std::size_t>(y) * width * 4;
    png_read_image(png, r->rows.data());
  }
  // Every chunk up to the end: a cut-off file is an error.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return std::move(r->pixels);
}

}  // namespace

Result<void> check_png(std::string_view bytes) {
  auto decoded = decode_png_pixels(bytes, PNG_FORMAT_GRAY, "the PNG picture");
  if (!decoded) return Error{decoded.error()};
  return {};
}

}  // namespace fw::detail
