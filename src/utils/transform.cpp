/*
 * Turns Base64 text into pictures and pictures into Base64 PNG text, passing the error of a failed
 * step back to the caller.
 */
#include "utils/transform.h"

#include "framework/files.h"
#include "utils/image/codec.h"

namespace vr_screenshot_lib::utils::transform {

fw::Result<image::Image> base64_to_dynamic_image(const std::string& text) {
  // "data:image/png;base64,AAAA" leaves "AAAA"; body is a view into text, so cutting the prefix
  // copies nothing.
  const auto comma = text.find(',');
  const std::string_view body =
      comma == std::string::npos ? std::string_view(text) : std::string_view(text).substr(comma + 1);
  auto bytes = fw::base64_decode(body);
  if (!bytes) return fw::fail(bytes.error());
  return image::decode_by_content(*bytes, kMaxMaskPixels);
}

fw::Result<std::string> dynamic_image_to_base64(const image::Image& img) {
  auto png = image::encode(img, image::Format::Png);
  if (!png) return fw::fail(png.error());
  return fw::base64_encode(*png);
}

}  // namespace vr_screenshot_lib::utils::transform
