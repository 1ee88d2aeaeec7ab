/*
 * Carries out what is asked of a selected region. The commands begin by cutting the rectangle out
 * of the monitor's picture with shot::crop_image, then encode it, copy or save it, or search it
 * for QR codes. They return no error value: a failure is logged and ends as an empty result or,
 * when a copy or a requested save fails, as a toast. Nothing is kept between calls, but a copy
 * goes on after the command has returned, on a task that shares the picture.
 */
#include "commands/screenshot_region.h"

// Has to stand before the ZXing include, since a macro only affects headers read after it.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "commands/win.h"
#include "framework/files.h"
#include "framework/memory.h"
#include "lib/settings.h"
#include "lib/texts.h"
#include "utils/screenshot.h"
#include "utils/transform.h"

namespace vr_screenshot_lib::commands::screenshot {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::commands::screenshot";
namespace shot = utils::screenshot;
}  // namespace

std::string crop_image_event(fw::App& app, const std::string& monitor_id, std::uint32_t x, std::uint32_t y,
                             std::uint32_t width, std::uint32_t height) {
  auto region = shot::crop_image(app, monitor_id, x, y, width, height);
  if (!region) {
    LOG_ERROR("[crop_image_event] 裁剪图片失败: ", region.error());
    return "";
  }
  auto text = utils::transform::dynamic_image_to_base64(*region);
  if (!text) {
    LOG_ERROR("[crop_image_event] 图片编码失败: ", text.error());
    return "";
  }
  return *text;
}

void screenshot_crop_event(fw::App& app, const std::string& monitor_id, std::uint32_t x, std::uint32_t y,
                           std::uint32_t width, std::uint32_t height, const std::string& mask_data,
                           const std::string& action_type, const std::string& file_path,
                           const std::string& auto_save_path) {
  auto region = shot::crop_image(app, monitor_id, x, y, width, height);
  if (!region) {
    LOG_ERROR("[screenshot_crop_event] 裁剪图片失败: ", region.error());
    return;
  }
  // A mask that cannot be decoded ends the command before anything is copied or saved, so no
  // picture goes out without its drawings.
  if (!mask_data.empty()) {
    auto mask = utils::transform::base64_to_dynamic_image(mask_data);
    if (!mask) {
      LOG_ERROR("[screenshot_crop_event] 读取画板图片失败: ", mask.error());
      return;
    }
    // Changes the region in place, so the copy and both saves below carry the drawings.
    utils::image::overlay(*region, *mask);
  }
  if (action_type == "copy") {
    // Holds the monitor id by value because the pool task takes a copy of this function and may
    // run after the command has returned.
    auto copy_failed = [&app, monitor_id](const std::string& why) {
      LOG_ERROR("[screenshot_crop_event] 复制图片到剪贴板失败: ", why);
      win::show_toast_window(app, "error", texts::kCopyFailed, monitor_id);
    };
    // One picture for the clipboard's encoding and the steps after it.
    auto picture = std::make_shared<const utils::image::Image>(std::move(*region));
    // The pixels were moved out of `region`, so from here on this branch has to read `picture`.
    if (auto put = shot::put_image_on_clipboard(app, picture); !put) return copy_failed(put.error());
    // The clipboard holds the picture now; the automatic copy, its thumbnail
    // and the toast follow on the task pool in their usual order.
    app.spawn([&app, monitor_id, auto_save_path, picture, copy_failed] {
      if (auto done = shot::finish_copy(app, monitor_id, *picture, auto_save_path); !done) copy_failed(done.error());
    });
  } else if (action_type == "saveAs") {
    if (auto saved = shot::save_image(app, monitor_id, *region, file_path, "saveAs"); !saved) {
      LOG_ERROR("[screenshot_crop_event] 保存图片失败: ", saved.error());
      win::show_toast_window(app, "error", texts::kSaveFailed, monitor_id);
    }
    // Reached even when the requested save failed: the two saves are independent and are reported
    // separately.
    auto auto_save = settings::read_copy_auto_save(app);
    // Starts as a success, so with the automatic copy switched off nothing is logged below.
    fw::Result<void> done;
    if (!auto_save) {
      done = fw::fail(auto_save.error());
    } else if (*auto_save) {
      done = shot::check_auto_save_path(app, auto_save_path);
      if (done) done = shot::save_image(app, monitor_id, *region, auto_save_path, "save");
    }
    if (!done) LOG_ERROR("[screenshot_crop_event] 自动保存图片失败: ", done.error());
  }
  fw::release_memory_when_quiet(app);
}

fw::Json to_json(const QrCodeData& q) {
  fw::Json j = fw::Json::object();
  j["x"] = q.x;
  j["y"] = q.y;
  j["width"] = q.width;
  j["height"] = q.height;
  j["content"] = q.content;
  j["codeType"] = q.codeType;
  return j;
}

std::string qr_code_type(const std::string& content) {
  return content.starts_with("http") ? "url" : "text";
}

std::vector<QrCodeData> read_qr_codes(const utils::image::GreyImage& grey) {
  std::vector<QrCodeData> out;
  // The detector gets a bare pointer and two dimensions, so the buffer must hold exactly one byte
  // per pixel or it would read past the end. The product is formed in std::size_t: 70000 by 70000
  // gives 4,900,000,000, which 32 bits cannot hold.
  if (grey.width == 0 || grey.height == 0 || grey.luma.size() != static_cast<std::size_t>(grey.width) * grey.height)
    return out;
  ZXing::Results found;
  try {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::ImageView view(grey.luma.data(), static_cast<int>(grey.width), static_cast<int>(grey.height),
                                ZXing::ImageFormat::Lum);
    found = ZXing::ReadBarcodes(view, hints);
  } catch (const std::exception&) {
    return out;  // the detector gave up on this picture: no codes
  }
  for (const auto& r : found) {
    if (!r.isValid()) continue;
    // The content as the code carries it, without any character-set guessing.
    const auto& bytes = r.bytes();
    std::string content(bytes.begin(), bytes.end());
    if (!fw::valid_utf8(content)) continue;
    const auto& pos = r.position();
    // The four corners may form a tilted shape; the box is the upright rectangle around them.
    // Corners (10,12), (50,10), (52,50) and (12,52) give x 10, y 10, width 42 and height 42.
    int min_x = pos[0].x, max_x = pos[0].x, min_y = pos[0].y, max_y = pos[0].y;
    for (const auto& p : pos) {
      min_x = std::min(min_x, p.x);
      max_x = std::max(max_x, p.x);
      min_y = std::min(min_y, p.y);
      max_y = std::max(max_y, p.y);
    }
    QrCodeData q;
    q.x = min_x;
    q.y = min_y;
    q.width = max_x - min_x;
    q.height = max_y - min_y;
    // Must come before the next line, which moves the content away.
    q.codeType = qr_code_type(content);
    q.content = std::move(content);
    out.push_back(std::move(q));
  }
  return out;
}

std::vector<QrCodeData> screenshot_qr_code_event(fw::App& app, const std::string& monitor_id, std::uint32_t x,
                                                 std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  auto region = shot::crop_image(app, monitor_id, x, y, width, height);
  if (!region) {
    LOG_ERROR("[screenshot_qr_code_event] 二维码识别裁剪图片失败: ", region.error());
    return {};
  }
  return read_qr_codes(utils::image::to_grey(*region));
}

}  // namespace vr_screenshot_lib::commands::screenshot
