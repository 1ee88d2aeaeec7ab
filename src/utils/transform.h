#pragma once
// Pictures to and from the Base64 texts the pages exchange with the core.
#include <string>

#include "framework/result.h"
#include "utils/image/image.h"

namespace vr_screenshot_lib::utils::transform {

// Masks from the pages are refused above this many pixels, read from the
// picture's header before it is decoded: the 100 megapixels of the image layer,
// well above the largest capture a monitor gives (an 8K monitor: 33 megapixels).
inline constexpr std::uint64_t kMaxMaskPixels = image::kMaxPixels;

// Text after the first comma when there is one (a data URL), else all of it;
// strict standard Base64; then a picture of any supported format, guessed from
// its content.
fw::Result<image::Image> base64_to_dynamic_image(const std::string& text);
// The picture as PNG (default settings), in padded standard Base64 without a
// prefix. An empty picture is an error.
fw::Result<std::string> dynamic_image_to_base64(const image::Image& img);

}  // namespace vr_screenshot_lib::utils::transform
