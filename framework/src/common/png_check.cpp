#include "common/png_check.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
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

}  // namespace

Result<PngPixels> decode_png_opaque_rgba(std::string_view bytes, std::string_view what) {
  const std::string name(what);
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
    return Error{"the data is not a PNG picture"};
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
  if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_expand_gray_1_2_4_to_8(png);
  png_set_strip_alpha(png);  // an alpha channel, or one made of a tRNS chunk
  png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Error{name + " does not turn into RGBA rows"};
  }
  r->pixels.width = width;
  r->pixels.height = height;
  r->pixels.bytes.resize(static_cast<std::size_t>(width) * height * 4);
  r->rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) r->rows[y] = r->pixels.bytes.data() + static_cast<std::size_t>(y) * width * 4;
  // Every row and every chunk up to the end: a cut-off file is an error.
  png_read_image(png, r->rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return std::move(r->pixels);
}

Result<void> check_png(std::string_view bytes) {
  auto decoded = decode_png_pixels(bytes, PNG_FORMAT_GRAY, "the PNG picture");
  if (!decoded) return Error{decoded.error()};
  return {};
}

}  // namespace fw::detail
