/*
 * Carries a monitor capture on to a crop, a clipboard picture or a saved file. crop_image checks
 * the monitor id, looks for pixels kept under the file's identity, and decodes the file only when
 * none match. copy_image runs put_image_on_clipboard and then finish_copy, which may go through
 * save_image; with the action "save" that ends in gen_thumbnail. The kept pixels are the state
 * shared between calls: a CapturePixels held by the app and guarded by its own mutex. A later
 * step's failure does not undo the earlier ones.
 */
#include "utils/screenshot.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "commands/win.h"
#include "framework/clipboard.h"
#include "framework/files.h"
#include "framework/memory.h"
#include "lib/labels.h"
#include "lib/settings.h"
#include "lib/texts.h"
#include "utils/image/codec.h"
#include "utils/image/pixels.h"

namespace vr_screenshot_lib::utils::screenshot {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::utils::screenshot";

// Steps of the "save" action after the file is written: its gallery thumbnail
// and the gallery's notice.
fw::Result<void> gen_thumbnail(fw::App& app, const std::string& path) {
  // The thumbnail takes the picture's own file name, so a path ending in a slash, which has none,
  // is refused. The name is also sent to the page as JSON text, hence the UTF-8 check.
  const std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || !fw::valid_utf8(name)) {
    LOG_ERROR("[gen_thumbnail] 文件名无效: ", path);
    return fw::fail("no usable file name in " + path);
  }
  LOG_INFO("[gen_thumbnail] 正在为文件 ", name, " 生成缩略图");
  const auto& local = app.paths().local_data_dir;
  if (local.empty()) {
    LOG_ERROR("[gen_thumbnail] 解析缩略图路径失败: ", "no local data folder");
    return fw::fail("no local data folder");
  }
  const std::string thumb_path = (local / "Thumbnails" / name).string();
  LOG_INFO("[gen_thumbnail] 缩略图将保存到: ", thumb_path);

  auto bytes = fw::read_file(path);
  if (!bytes) {
    LOG_ERROR("[gen_thumbnail] 打开原图失败: ", bytes.error());
    return fw::fail(bytes.error());
  }
  auto format = image::format_for_path(path);
  // Decoding runs only for a known format; otherwise the format's error takes the picture's place,
  // so the one check below handles both.
  auto picture = format ? image::decode(*bytes, *format) : fw::Result<image::Image>(fw::fail(format.error()));
  if (!picture) {
    LOG_ERROR("[gen_thumbnail] 解码原图失败: ", picture.error());
    return fw::fail(picture.error());
  }
  LOG_INFO("[gen_thumbnail] 原图尺寸: ", picture->width, "x", picture->height);

  auto thumb = image::thumbnail(
      *picture, image::fit_size(picture->width, picture->height, kThumbnailWidth, kThumbnailHeight));
  if (!thumb) {
    LOG_ERROR("[gen_thumbnail] 缩放原图失败: ", thumb.error());
    return fw::fail(thumb.error());
  }
  if (auto saved = image::save_file(*thumb, thumb_path); !saved) {
    LOG_ERROR("[gen_thumbnail] 保存缩略图失败: ", saved.error());
    return saved;
  }
  LOG_INFO("[gen_thumbnail] 缩略图生成成功: ", thumb_path);
  // Sent after the thumbnail is on disk, so a listener that loads it by this name finds it; the
  // failures above return without a notice.
  app.emit_to(labels::kMain, "file_saved", fw::Json(name));
  LOG_INFO("[gen_thumbnail] 已通知前端文件保存完成");
  return {};
}

// The kept capture pixels, one entry per monitor id.
struct CapturePixels {
  struct Entry {
    FileIdentity file;
    std::shared_ptr<const image::Image> pixels;
  };
  // Held for each read or write of the two fields below; the images themselves are const and are
  // read after it is released.
  std::mutex mu;
  std::map<std::string, Entry> by_monitor;
  std::uint64_t kept = 0;  // pixels kept so far, for telling a newer capture
};

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows symbolic links, so the identity is the target's; a folder gives nothing, like a
  // missing file.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Whole seconds and the nanosecond rest become one number: 2 s and 5 ns give 2,000,000,005. Two
  // writes within one second can therefore still be told apart where the file system stores finer
  // times.
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

void keep_capture_pixels(fw::App& app, const std::string& monitor_id, FileIdentity file,
                         std::shared_ptr<const image::Image> pixels) {
  auto kept = app.state_or_emplace<CapturePixels>();
  std::lock_guard<std::mutex> g(kept->mu);
  kept->by_monitor[monitor_id] = {file, std::move(pixels)};
  // Counts up on a replacement too, since capture_ended compares this number rather than the
  // entries.
  ++kept->kept;
}

void capture_ended(fw::App& app) {
  auto kept = app.state_or_emplace<CapturePixels>();
  std::uint64_t seen = 0;
  {
    std::lock_guard<std::mutex> g(kept->mu);
    seen = kept->kept;
  }
  fw::release_memory_when_quiet(app, [kept, seen] {
    std::lock_guard<std::mutex> g(kept->mu);
    // With seen at 2, a capture kept meanwhile makes the count 3 and the entries of all monitors
    // stay. A crop that had to decode its file counts the same way, as it also calls
    // keep_capture_pixels.
    if (kept->kept == seen) kept->by_monitor.clear();
  });
}

std::shared_ptr<const image::Image> kept_capture_pixels(fw::App& app, const std::string& monitor_id,
                                                        const FileIdentity& file) {
  auto kept = app.state_or_emplace<CapturePixels>();
  std::lock_guard<std::mutex> g(kept->mu);
  auto it = kept->by_monitor.find(monitor_id);
  if (it == kept->by_monitor.end() || !(it->second.file == file)) return nullptr;
  // The caller gets a share of its own, so a clear on another thread cannot free the pixels during
  // a crop.
  return it->second.pixels;
}

bool is_listed_monitor(const std::vector<std::uint32_t>& screen_ids, const std::string& monitor_id) {
  // Compares text, not numbers: for id 7, "7" passes, while "07", "+7" and "7/x" fail. That
  // matters because the id becomes part of a file name in capture_path.
  return std::any_of(screen_ids.begin(), screen_ids.end(),
                     [&](std::uint32_t id) { return std::to_string(id) == monitor_id; });
}

bool is_auto_save_path(const std::filesystem::path& local_data, const std::string& path) {
  if (local_data.empty()) return false;
  const std::string name = std::filesystem::path(path).filename().string();
  if (!labels::is_auto_save_file(name)) return false;
  // Rebuilds the path from the file name and compares the whole text, so another spelling of the
  // same place, such as one with "Screenshots/../Screenshots", is refused.
  return path == (local_data / "Screenshots" / name).string();
}

fw::Result<void> check_monitor_id(fw::App& app, const std::string& monitor_id) {
  auto ids = settings::read_screen_ids(app, settings::BadEntry::DropWithWarning);
  if (!ids) return fw::fail(ids.error());
  if (!is_listed_monitor(*ids, monitor_id)) return fw::fail("no capture of a monitor \"" + monitor_id + "\"");
  return {};
}

fw::Result<void> check_auto_save_path(const fw::App& app, const std::string& path) {
  if (!is_auto_save_path(app.paths().local_data_dir, path))
    return fw::fail("the automatic copy must be <milliseconds>.png in " +
                    (app.paths().local_data_dir / "Screenshots").string() + ", not \"" + path + "\"");
  return {};
}

std::filesystem::path capture_path(const fw::App& app, const std::string& monitor_id) {
  return app.paths().temp_dir / labels::capture_file(monitor_id);
}

fw::Result<image::Image> crop_image(fw::App& app, const std::string& monitor_id, std::uint32_t x, std::uint32_t y,
                                    std::uint32_t width, std::uint32_t height) {
  LOG_INFO("[crop_image] 正在裁剪图片，区域: x=", x, ", y=", y, ", 宽度=", width, ", 高度=", height);
  if (auto listed = check_monitor_id(app, monitor_id); !listed) {
    LOG_ERROR("[crop_image] 显示器ID无效: ", listed.error());
    return fw::fail(listed.error());
  }
  const std::string path = capture_path(app, monitor_id).string();
  const image::Rect rect{x, y, width, height};
  // The identity is taken before the file is read: should the file change in
  // between, the pixels kept below no longer match it and the next crop reads it again.
  const auto identity = file_identity(path);
  if (identity) {
    if (auto pixels = kept_capture_pixels(app, monitor_id, *identity)) return image::crop(*pixels, rect);
  }
  auto bytes = fw::read_file(path);
  if (!bytes) {
    LOG_ERROR("[crop_image] 打开临时图片文件失败: ", bytes.error());
    return fw::fail(bytes.error());
  }
  auto picture = image::decode(*bytes, image::Format::Png);
  if (!picture) {
    LOG_ERROR("[crop_image] 解码图片失败: ", picture.error());
    return fw::fail(picture.error());
  }
  // Const and shared from here on: the kept entry and this crop use the same pixels, and neither
  // may alter them.
  auto pixels = std::make_shared<const image::Image>(std::move(*picture));
  if (identity) keep_capture_pixels(app, monitor_id, *identity, pixels);
  return image::crop(*pixels, rect);
}

fw::Result<void> copy_image(fw::App& app, const std::string& monitor_id, const image::Image& img,
                            const std::string& auto_save_path) {
  if (auto put = put_image_on_clipboard(app, img); !put) return put;
  return finish_copy(app, monitor_id, img, auto_save_path);
}

fw::Result<void> put_image_on_clipboard(fw::App& app, const image::Image& img) {
  // Copies the picture, since the encoding may run on after the caller's reference has gone.
  return put_image_on_clipboard(app, std::make_shared<const image::Image>(img));
}

fw::Result<void> put_image_on_clipboard(fw::App& app, std::shared_ptr<const image::Image> picture) {
  if (!picture) return fw::fail("no picture to copy");
  const image::Image& img = *picture;
  LOG_INFO("[copy_image] 正在复制图片到剪贴板，图片尺寸: ", img.width, "x", img.height);
  // The pixels go to the clipboard as they are; its one PNG is made off this
  // thread, so the copy costs the caller no encoding and no decoding.
  if (img.width == 0 || img.height == 0 || !image::sizes_match(img)) {
    const std::string why = img.width == 0 || img.height == 0 ? "an empty picture cannot be encoded"
                                                              : "the pixels do not match the picture's size";
    LOG_ERROR("[crop_image] 图片编码失败: ", why);
    return fw::fail(why);
  }
  // The pixels stay the picture's, held by the encoding as long as it needs them.
  std::shared_ptr<const std::vector<std::uint8_t>> rgba(picture, &picture->rgba);
  // rgba points at the picture's pixel vector but counts as an owner of the whole picture, so the
  // picture lives until the last user of the vector lets go.
  if (auto put = fw::clipboard_set_shared_image(app, img.width, img.height, std::move(rgba)); !put) {
    LOG_ERROR("[crop_image] 写入剪贴板失败: ", put.error());
    return put;
  }
  LOG_INFO("[crop_image] 图片已成功复制到剪贴板");
  return {};
}

fw::Result<void> finish_copy(fw::App& app, const std::string& monitor_id, const image::Image& img,
                             const std::string& auto_save_path) {
  auto auto_save = settings::read_copy_auto_save(app);
  if (!auto_save) return fw::fail(auto_save.error());
  if (*auto_save) {
    LOG_INFO("[crop_image] 已开启自动保存，正在保存图片到: ", auto_save_path);
    if (auto place = check_auto_save_path(app, auto_save_path); !place) {
      LOG_ERROR("[crop_image] 自动保存路径无效: ", place.error());
      return place;
    }
    // "save" shows no toast itself, so a successful copy shows just the one below; a failed save
    // or thumbnail returns first and shows none.
    if (auto saved = save_image(app, monitor_id, img, auto_save_path, "save"); !saved) return saved;
  }
  commands::win::show_toast_window(app, "success", texts::kCopied, monitor_id);
  fw::release_memory_when_quiet(app);
  return {};
}

fw::Result<void> save_image(fw::App& app, const std::string& monitor_id, const image::Image& img,
                            const std::string& path, const std::string& action_type) {
  LOG_INFO("[save_image] 正在保存图片，类型: ", action_type, ", 路径: ", path, ", 尺寸: ", img.width, "x",
           img.height);
  // A relative path would land wherever the process's working directory happens to be, so it fails
  // before save_file is called.
  fw::Result<void> saved = std::filesystem::path(path).is_absolute()
                               ? image::save_file(img, path)
                               : fw::Result<void>(fw::fail("the path is not absolute: \"" + path + "\""));
  if (!saved) {
    LOG_ERROR("[save_image] 保存图片失败: ", saved.error());
    return saved;
  }
  LOG_INFO("[save_image] 图片保存成功: ", path);
  if (action_type == "saveAs") {
    LOG_INFO("[save_image] 显示保存成功提示");
    commands::win::show_toast_window(app, "success", texts::kSaved, monitor_id);
    return {};
  }
  if (action_type == "save") {
    LOG_INFO("[save_image] 正在生成缩略图");
    // The picture is already on disk here, so an error from this call concerns the thumbnail, not
    // the picture itself.
    return gen_thumbnail(app, path);
  }
  return {};
}

}  // namespace vr_screenshot_lib::utils::screenshot
