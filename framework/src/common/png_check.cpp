#include "common/png_check.h"

#include <png.h>

#include <cstring>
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

Result<void> check_png(std::string_view bytes) {
  auto decoded = decode_png_pixels(bytes, PNG_FORMAT_GRAY, "the PNG picture");
  if (!decoded) return Error{decoded.error()};
  return {};
}

}  // namespace fw::detail
