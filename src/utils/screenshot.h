#pragma once
// From a frozen monitor picture to the user's result: cutting a region out of
// the capture file, and putting a picture on the clipboard or into a file with
// its gallery thumbnail.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/json.h"
#include "utils/image/image.h"

namespace vr_screenshot_lib::utils::screenshot {

// The gallery thumbnail box.
inline constexpr std::uint32_t kThumbnailWidth = 228;
inline constexpr std::uint32_t kThumbnailHeight = 176;

// Whether `monitor_id` is the decimal text of one of the monitor ids of
// `screen_ids`. Anything else names no capture file.
bool is_listed_monitor(const std::vector<std::uint32_t>& screen_ids, const std::string& monitor_id);
// Whether `path` is exactly "<local_data>/Screenshots/<13 digits>.png", the
// only place an automatic copy goes.
bool is_auto_save_path(const std::filesystem::path& local_data, const std::string& path);
// The same checks against the running application, as errors to show.
fw::Result<void> check_monitor_id(fw::App& app, const std::string& monitor_id);
fw::Result<void> check_auto_save_path(const fw::App& app, const std::string& path);

// "screenshot_bg_<id>.png" in the private temporary folder.
std::filesystem::path capture_path(const fw::App& app, const std::string& monitor_id);

// What tells one version of a file from another: a file replaced or rewritten
// differs in at least one of these.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the file at `path` now, or nothing when it cannot be read.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The pixels of each monitor's last capture stay in memory beside the file
// they were written to, so crops need not decode it again. They are used only
// while the file keeps the identity it had when they were kept; a file changed
// since is decoded as before. Any thread.
void keep_capture_pixels(fw::App& app, const std::string& monitor_id, FileIdentity file,
                         std::shared_ptr<const image::Image> pixels);
std::shared_ptr<const image::Image> kept_capture_pixels(fw::App& app, const std::string& monitor_id,
                                                        const FileIdentity& file);
// The capture on screen has ended (its panels are hidden). Once the program
// is quiet its kept pixels go, unless a newer capture has kept its own since,
// and the memory of its pictures goes back to the system. Any thread.
void capture_ended(fw::App& app);

// Cuts the region out of the monitor's capture file, clamped to the picture
// (a region outside it gives an empty picture, no error).
fw::Result<image::Image> crop_image(fw::App& app, const std::string& monitor_id, std::uint32_t x, std::uint32_t y,
                                    std::uint32_t width, std::uint32_t height);
// Any thread. Puts the picture on the clipboard; with `copy_auto_save` on, also
// saves it to `auto_save_path` (action "save"); then the toast "已复制到剪贴板"
// on the monitor. The two halves below, one after the other.
fw::Result<void> copy_image(fw::App& app, const std::string& monitor_id, const image::Image& img,
                            const std::string& auto_save_path);
// The clipboard half: taken at once, its PNG made on a thread of its own.
fw::Result<void> put_image_on_clipboard(fw::App& app, const image::Image& img);
// The same for a picture the caller keeps: its pixels are shared, not copied.
fw::Result<void> put_image_on_clipboard(fw::App& app, std::shared_ptr<const image::Image> img);
// The rest of a copy once the clipboard holds the picture: the automatic copy
// with its thumbnail when `copy_auto_save` is on, then the success toast.
fw::Result<void> finish_copy(fw::App& app, const std::string& monitor_id, const image::Image& img,
                             const std::string& auto_save_path);
// Any thread. Writes the picture to the absolute `path`, the format by its
// extension. "saveAs": the toast "已保存" on the monitor; "save": the thumbnail
// of the same name in `Thumbnails` and `file_saved` to "main"; anything else:
// just the file.
fw::Result<void> save_image(fw::App& app, const std::string& monitor_id, const image::Image& img,
                            const std::string& path, const std::string& action_type);

}  // namespace vr_screenshot_lib::utils::screenshot
