// RGBA pixels as a PNG file, through libpng.
#include "framework/png.h"

#include <png.h>

#include <csetjmp>

#include "framework/memory.h"

namespace fw {

namespace {

struct Sink {
  std::string bytes;
  std::string error;
};

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<Sink*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), length);
}

void flush_nothing(png_structp) {}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  static_cast<Sink*>(png_get_error_ptr(png))->error = message ? message : "unknown error";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

}  // namespace

Result<std::string> encode_png_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                                    int compression, bool filter_rows) {
  if (!rgba || width == 0 || height == 0) return fail("cannot encode the image: it is empty");
  Sink sink;
  const std::size_t stride_bytes = static_cast<std::size_t>(width) * 4;
  if (compression == 0) {
    // Stored blocks: the rows with their filter bytes, 5 bytes a block of at
    // most 64 KiB, and the chunks around them. Made once, in large pages.
    const std::size_t raw = (stride_bytes + 1) * height;
    const std::size_t expected = raw + raw / 65535 * 5 + 4096;
    sink.bytes.reserve(expected);
    prefer_huge_pages(sink.bytes.data(), expected);
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (!png) return fail("cannot encode the image: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail("cannot encode the image: out of memory");
  }
  // libpng reports its errors by jumping back here; nothing below holds a
  // resource that the jump would leak.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail("cannot encode the image: " + sink.error);
  }
  png_set_write_fn(png, &sink, write_bytes, flush_nothing);
  png_set_compression_level(png, compression);
  if (!filter_rows) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = stride_bytes;
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rgba + y * stride));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(sink.bytes);
}

}  // namespace fw
