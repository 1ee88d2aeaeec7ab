#include "common/png_check.h"

#include <png.h>

#include <cstring>
#include <string>
#include <vector>

namespace fw::detail {

namespace {
constexpr png_uint_32 kMaxSide = 32768;
}

Result<void> check_png(std::string_view bytes) {
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
    return Error{"the data is not a PNG picture"};
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  auto failed = [&image](const char* what) {
    std::string why = std::string(what) + ": " + image.message;
    png_image_free(&image);
    return Error{why};
  };
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return failed("the PNG picture cannot be read");
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    return Error{"the PNG picture is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                 " pixels, outside 1 to 32768 a side"};
  }
  // Decoding the pixels checks every chunk and the whole compressed stream.
  image.format = PNG_FORMAT_GRAY;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
    return failed("the PNG picture does not decode");
  png_image_free(&image);
  return {};
}

}  // namespace fw::detail
