/*
 * Turns a finished recording into a clip, either by running ffmpeg over a range of record.mp4 or
 * by taking the file whole, then tidies up the work folder. Both routes check the format and the
 * recording before they touch anything, and take one millisecond stamp that names the clip and,
 * with auto-save, its thumbnail. An auto-saved clip is written beside the work folder, so that the
 * folder can be deleted before the thumbnail is drawn from the clip. Failures up to the finished
 * clip are returned to the caller; failures in the tidying or the thumbnail are only logged.
 * Export is separate: it runs as a spawned task and reports through a toast.
 */
#include "utils/recording/crop.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <system_error>

#include "commands/win.h"
#include "framework/files.h"
#include "lib/labels.h"
#include "lib/texts.h"
#include "framework/dialogs.h"
#include "utils/image/codec.h"
#include "utils/image/pixels.h"
#include "utils/recording/child_process.h"
#include "utils/recording/ffmpeg.h"
#include "utils/screenshot.h"

namespace vr_screenshot_lib::utils::recording::crop {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::utils::recording::crop";
namespace fs = std::filesystem;

std::uint64_t now_ms() {
  const auto t = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
  // A system clock set before 1970 gives a negative count, which becomes 0 here instead of
  // wrapping to a huge unsigned number.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

const char* yes_no(bool b) { return b ? "true" : "false"; }

fw::Result<fs::path> record_of(const fs::path& work_dir) {
  const fs::path record = work_dir / "record.mp4";
  std::error_code ec;
  // With the error code overload an unreadable path doesn't throw; it counts as a missing video,
  // the same as a folder under that name.
  if (!fs::is_regular_file(record, ec)) {
    const std::string message = texts::no_video_file(record.string());
    LOG_ERROR("[crop_video] ", message);
    return fw::fail(message);
  }
  return record;
}

// After a clip is kept beside its work folder: the folder goes, the thumbnail comes.
void keep_as_saved(fw::App& app, const fs::path& work_dir, const std::string& clip, const std::string& extension,
                   double duration, std::uint64_t ms) {
  // Nothing is returned because the clip already exists by now: a folder that can't be deleted or
  // a thumbnail that can't be made must not turn a kept clip into a failure.
  std::error_code ec;
  fs::remove_all(work_dir, ec);
  if (ec) LOG_ERROR("[crop_video] 删除原始视频目录失败: ", ec.message());
  if (auto thumb = generate_preview_image(app, clip, extension, duration, ms); !thumb)
    LOG_ERROR("[crop_video] 生成预览图失败: ", thumb.error());
}

void remove_covers(const fs::path& work_dir) {
  std::error_code ec;
  const fs::path covers = work_dir / "covers";
  // A missing covers folder is normal and passes without a log line.
  if (!fs::exists(covers, ec)) return;
  fs::remove_all(covers, ec);
  if (ec) LOG_ERROR("[crop_video] 删除 covers 目录失败: ", ec.message());
}

}  // namespace

// ---- rules ------------------------------------------------------------------

bool is_work_folder_name(const std::string& name) {
  // A clip kept beside the work folders can't pass for one, as its extension makes the name
  // longer: "1700000000000.mp4" has 17 characters.
  if (name.size() != 13) return false;
  for (char c : name)
    if (c < '0' || c > '9') return false;
  return true;
}

fw::Result<fs::path> work_folder(const fs::path& recordings, const std::string& output_path) {
  // Each refusal gives the same message with the text as received, so the caller doesn't learn
  // which check failed.
  const auto refuse = [&] { return fw::fail(texts::no_video_folder(output_path)); };
  if (output_path.empty() || recordings.empty()) return refuse();
  std::error_code ec;
  const fs::path given(output_path);
  if (!given.is_absolute()) return refuse();
  // Dot parts are refused in the text itself, before the path is resolved, because canonical()
  // would fold them away and hide them.
  for (const auto& part : given)
    if (part == "." || part == "..") return refuse();
  // The folder itself is no link, and it really lies in `recordings`; the
  // folders above may be reached through links (a home folder often is).
  if (fs::is_symlink(fs::symlink_status(given, ec)) || ec) return refuse();
  const fs::path canonical = fs::canonical(given, ec);
  if (ec || !fs::is_directory(canonical, ec)) return refuse();
  // Comparing the parent for equality admits direct children only: a folder two levels down fails,
  // and so does `recordings` itself. This works only if `recordings` is canonical too. The name is
  // tested after resolution, so it is the real folder's name that counts.
  if (canonical.parent_path() != recordings || !is_work_folder_name(canonical.filename().string())) return refuse();
  return canonical;
}

fw::Result<std::string> clip_extension(const std::string& format) {
  std::string lower;
  // The cast matters: tolower() is undefined for the negative values a plain char can hold with
  // non-ASCII input.
  for (char c : format) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "mp4" || lower == "gif") return lower;
  return fw::fail(texts::unsupported_video_format(format));
}

std::uint64_t whole_seconds(double duration) {
  // Written as a negated comparison so that NaN also gives 0, along with zero and negative
  // durations.
  if (!(duration > 0)) return 0;
  const double r = std::round(duration);
  // The cap comes before the cast, since converting an infinite or far too large double to an
  // integer is undefined. For example 2.5 rounds to 3, and infinity gives 4294967295.
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint64_t>(r);
}

std::string thumbnail_name(std::uint64_t ms, const std::string& extension, double duration) {
  // With ms 1700000000000 and a duration of 2.5 this gives "1700000000000_3s.png"; the extension
  // must already be lower case, as clip_extension() returns it.
  if (extension == "mp4") return std::to_string(ms) + "_" + std::to_string(whole_seconds(duration)) + "s.png";
  return std::to_string(ms) + "_gif.png";
}

std::vector<std::string> clip_arguments(const std::string& input, float start, float end, bool gif,
                                        const std::string& output) {
  // The seek stands after -i, so it applies to the output: ffmpeg decodes from the beginning and
  // drops frames up to the start, which cuts at the exact time and not at a keyframe. Both times
  // are on the recording's own timeline, so 1.5 and 4 give a clip of 2.5 seconds. For a GIF, the
  // scale filter then rounds each side down to an even number, 1921 to 1920.
  std::vector<std::string> a = {"-y", "-i", input, "-ss", ffmpeg::seconds_text(start), "-to", ffmpeg::seconds_text(end)};
  const std::vector<std::string> rest =
      gif ? std::vector<std::string>{"-vf", "fps=10,scale=trunc(iw/2)*2:trunc(ih/2)*2:flags=lanczos", "-c:v", "gif",
                                     "-preset", "veryfast", output}
          : std::vector<std::string>{"-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-r", "30",
                                     "-c:a", "aac", "-strict", "experimental", "-movflags", "+faststart", output};
  a.insert(a.end(), rest.begin(), rest.end());
  return a;
}

std::vector<std::string> preview_arguments(const std::string& clip, double duration, const std::string& picture) {
  // A seek beyond the end would produce no frame, hence 0 for short clips. NaN compares false and
  // takes the one second seek.
  return {"-y", "-i", clip, "-ss", duration < 1 ? "0" : "1", "-vframes", "1", "-q:v", "2", picture};
}

std::string export_name(const std::tm& local, const std::string& extension) {
  char buf[32];
  // A four-digit year makes 14 characters, well within the buffer, for instance
  // "tk_20240131094502.mp4" once the prefix and extension are on.
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
  return std::string("tk_") + buf + "." + extension;
}

// ---- effects ------------------------------------------------------------------

fw::Result<void> copy_new_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // The temporary file sits in the target's own folder, because neither a rename nor a hard link
  // can cross file systems. mkstemp() writes the chosen name over the six X characters, so the
  // string must be writable.
  std::string tmpl = (to.parent_path() / ("." + to.filename().string() + ".part-XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return fw::fail(fw::errno_text(errno));
  ::close(fd);
  const fs::path temp = tmpl;
  // Overwriting is needed here as mkstemp() has already created the empty file.
  fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::error_code rm;
    fs::remove(temp, rm);
    return fw::fail(ec.message());
  }
  // In place whole, and only where nothing is.
  int r = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  // errno is saved at once, since the clean-up calls below may change it.
  int err = r == 0 ? 0 : errno;
  // EINVAL means the file system doesn't support the no-replace flag, ENOSYS that the kernel lacks
  // the call. A hard link gives the same promise, failing with EEXIST when the target exists. It
  // leaves the data under two names, so the temporary one is removed whether or not the link
  // worked.
  if (r != 0 && (err == EINVAL || err == ENOSYS)) {
    r = ::link(temp.c_str(), to.c_str());
    err = r == 0 ? 0 : errno;
    std::error_code rm;
    fs::remove(temp, rm);
  }
  if (r != 0) {
    std::error_code rm;
    fs::remove(temp, rm);
    return fw::fail(fw::errno_text(err));
  }
  return {};
}

fw::Result<std::string> crop_video(fw::App& app, const fs::path& work_dir, const std::string& format, bool auto_save,
                                   float start, float end) {
  LOG_INFO("[crop_video] 开始裁剪视频: 路径=", work_dir.string(), ", 开始时间=", ffmpeg::seconds_text(start),
           "秒, 结束时间=", ffmpeg::seconds_text(end), "秒, 格式=", format, ", 自动保存=", yes_no(auto_save));
  auto extension = clip_extension(format);
  if (!extension) return fw::fail(extension.error());
  auto record = record_of(work_dir);
  if (!record) return fw::fail(record.error());

  // Taken once, so that the clip and its thumbnail carry the same number.
  const std::uint64_t ms = now_ms();
  const fs::path clip = (auto_save ? work_dir.parent_path() : work_dir) / (std::to_string(ms) + "." + *extension);
  auto run = run_to_end(ffmpeg::ffmpeg_path(app),
                        clip_arguments(record->string(), start, end, *extension == "gif", clip.string()), false, true);
  // Two cases end up in one text: ffmpeg could not be run, or it ran and ended badly.
  std::string failure;
  if (!run) failure = run.error();
  else if (!run->status.success()) failure = "ffmpeg " + run->status.text();
  if (!failure.empty()) {
    // A half-written clip is no clip.
    std::error_code rm;
    // Only the partial clip goes. The recording and its covers are still there, so the caller can
    // try the crop again.
    fs::remove(clip, rm);
    const std::string message = texts::crop_failed(failure);
    LOG_ERROR("[录屏] ", message);
    return fw::fail(message);
  }

  if (auto_save) {
    // The thumbnail needs the length of the cut, not of the recording: a cut from 3 to 3.5 lasts
    // 0.5 seconds, so its first frame is used.
    keep_as_saved(app, work_dir, clip.string(), *extension, static_cast<double>(end - start), ms);
  } else {
    // The clip lies inside the work folder here, so the parts are removed one by one and the
    // folder stays.
    remove_covers(work_dir);
    std::error_code ec;
    if (fs::exists(*record, ec)) {
      fs::remove(*record, ec);
      if (ec) LOG_ERROR("[crop_video] 删除原始 record.mp4 文件失败: ", ec.message());
    }
    LOG_INFO("[crop_video] auto_save 为 false，保留原始视频目录，只删除 covers 目录和 record.mp4 文件");
  }
  return clip.string();
}

fw::Result<std::string> copy_video_without_crop(fw::App& app, const fs::path& work_dir, const std::string& format,
                                                bool auto_save, float duration) {
  LOG_INFO("[crop_video] 直接复制视频而不裁剪: 路径=", work_dir.string(), ", 格式=", format,
           ", 时长=", ffmpeg::seconds_text(duration), "秒, 自动保存=", yes_no(auto_save));
  auto extension = clip_extension(format);
  if (!extension) return fw::fail(extension.error());
  auto record = record_of(work_dir);
  if (!record) return fw::fail(record.error());
  const std::uint64_t ms = now_ms();
  // Without auto-save nothing is copied: the answer points into the work folder, which therefore
  // has to stay.
  if (!auto_save) {
    remove_covers(work_dir);
    return record->string();
  }
  const fs::path copy = work_dir.parent_path() / (std::to_string(ms) + "." + *extension);
  // If a file of that name already exists, this fails and leaves both it and the work folder as
  // they were.
  if (auto copied = copy_new_file(*record, copy); !copied) {
    const std::string message = texts::video_copy_failed(copied.error());
    LOG_ERROR("[crop_video] ", message);
    return fw::fail(message);
  }
  keep_as_saved(app, work_dir, copy.string(), *extension, duration, ms);
  return copy.string();
}

fw::Result<void> generate_preview_image(fw::App& app, const std::string& clip, const std::string& extension,
                                        double duration, std::uint64_t ms) {
  const fs::path local = app.paths().local_data_dir;
  if (local.empty()) return fw::fail("无法解析 Thumbnails 目录路径: the local data folder is not known");
  const fs::path dir = local / "Thumbnails";
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return fw::fail("无法创建 Thumbnails 目录: " + ec.message());
  }
  // Only this bare name goes out with the event at the end; the listener has to know the folder.
  const std::string name = thumbnail_name(ms, extension, duration);
  const fs::path picture = dir / name;
  auto run = run_to_end(ffmpeg::ffmpeg_path(app), preview_arguments(clip, duration, picture.string()));
  if (!run) return fw::fail("执行 ffmpeg 提取预览图失败: " + run.error());
  if (!run->status.success())
    return fw::fail("ffmpeg 提取预览图失败，退出码: " +
                    (run->status.exited ? std::to_string(run->status.code) : std::string("无（被信号终止）")));
  // ffmpeg can exit with success without having written a frame, so the file itself is checked.
  if (!fs::exists(picture, ec)) return fw::fail("预览图文件未生成");
  auto frame = image::decode_file(picture.string());
  if (!frame) return fw::fail("打开预览图失败: " + frame.error());
  auto fitted = image::thumbnail(*frame, image::fit_size(frame->width, frame->height, screenshot::kThumbnailWidth,
                                                         screenshot::kThumbnailHeight));
  if (!fitted) return fw::fail("保存调整大小后的预览图失败: " + fitted.error());
  // The small picture replaces the full-size frame under the same name, and the event follows only
  // after that, so a listener finds the finished thumbnail.
  if (auto saved = image::save_file(*fitted, picture.string()); !saved)
    return fw::fail("保存调整大小后的预览图失败: " + saved.error());
  app.emit_to(labels::kMain, "file_saved", fw::Json(name));
  return {};
}

void export_video_to_directory(fw::App& app, const std::string& clip) {
  // The clip's path is copied into the task because this function returns before a folder is
  // picked. The app is held by reference and must outlive the task.
  app.spawn([&app, clip] {
    fw::FileDialog d;
    d.directory = true;
    auto picked = fw::open_file_dialog(app, d);
    // A dialog that fails or is closed without a choice ends the task with no toast.
    if (!picked || picked->empty()) return;
    std::string extension = fs::path(clip).extension().string();
    // path::extension() includes the dot, which export_name() adds itself, so ".gif" becomes
    // "gif".
    if (!extension.empty()) extension.erase(0, 1);
    if (extension.empty() || !fw::valid_utf8(extension))
      extension = "mp4";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string name = export_name(local, extension);
    const fs::path folder = picked->front();
    // Two exports within a second get the second a number of its own.
    fw::Result<void> copied = fw::fail("no name");
    // The first try uses the plain name, later ones add a number, such as
    // "tk_20240131094502_1.mp4". Only a name already taken leads to another try; success or
    // another error ends the loop. After 100 taken names the last "exists" error is the one shown.
    for (int n = 0; n < 100; ++n) {
      fs::path target = folder / name;
      if (n > 0) target = folder / (fs::path(name).stem().string() + "_" + std::to_string(n) + "." + extension);
      copied = copy_new_file(clip, target);
      // copy_new_file() hands back only text, so the error is recognised by comparing it with the
      // text for EEXIST.
      if (copied || copied.error() != fw::errno_text(EEXIST)) break;
    }
    if (copied) commands::win::show_toast_window(app, "success", texts::kExportSucceeded, "primary");
    else commands::win::show_toast_window(app, "error", texts::export_failed(copied.error()), "primary");
  });
}

}  // namespace vr_screenshot_lib::utils::recording::crop
