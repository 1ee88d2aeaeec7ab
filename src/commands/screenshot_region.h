#pragma once
// What the capture page asks of a region it has selected: the bare region for
// the editor, the region with its drawings copied or saved, and the QR codes
// inside it.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/json.h"
#include "utils/image/pixels.h"

namespace vr_screenshot_lib::commands::screenshot {

// The region as PNG in Base64 (no prefix); the empty text on any failure.
std::string crop_image_event(fw::App& app, const std::string& monitor_id, std::uint32_t x, std::uint32_t y,
                             std::uint32_t width, std::uint32_t height);

// Cuts the region, lays `mask_data` (Base64 picture, data URL allowed; empty:
// none) over it, then "copy" copies it (with the automatic copy when
// `copy_auto_save` is on) and "saveAs" saves it to `file_path` (then the
// automatic copy as well). Failures are logged and shown as toasts.
void screenshot_crop_event(fw::App& app, const std::string& monitor_id, std::uint32_t x, std::uint32_t y,
                           std::uint32_t width, std::uint32_t height, const std::string& mask_data,
                           const std::string& action_type, const std::string& file_path,
                           const std::string& auto_save_path);

// One decoded QR code; the box is relative to the region's top-left corner.
struct QrCodeData {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::string content;
  std::string codeType;  // "url" or "text"
  bool operator==(const QrCodeData&) const = default;
};
fw::Json to_json(const QrCodeData& q);

// "url" when the content's first four bytes are "http", else "text".
std::string qr_code_type(const std::string& content);
// Every QR code the detector finds in the picture, in its order; codes that do
// not decode or whose content is not UTF-8 text are left out.
std::vector<QrCodeData> read_qr_codes(const utils::image::GreyImage& grey);

// The QR codes inside the region; the empty list when there are none or on failure.
std::vector<QrCodeData> screenshot_qr_code_event(fw::App& app, const std::string& monitor_id, std::uint32_t x,
                                                 std::uint32_t y, std::uint32_t width, std::uint32_t height);

}  // namespace vr_screenshot_lib::commands::screenshot
