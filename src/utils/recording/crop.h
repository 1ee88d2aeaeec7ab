#pragma once
// Clips of a finished recording: cut (or taken whole), kept in
// ScreenRecordings with a gallery thumbnail when auto-save is on, and exported.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/app.h"

namespace vr_screenshot_lib::utils::recording::crop {

// ---- rules ------------------------------------------------------------------

// Whether the name is a work folder's: 13 decimal digits.
bool is_work_folder_name(const std::string& name);
// The work folder a page named, as a canonical path: an existing folder, not
// a symbolic link, directly inside `recordings` (itself canonical) and named
// by 13 digits; the folders above it may be reached through links. Anything
// else: "视频目录不存在: " and the text as received.
fw::Result<std::filesystem::path> work_folder(const std::filesystem::path& recordings, const std::string& output_path);
// "mp4" or "gif" for those formats in any case; else "不支持的视频格式: " and the text.
fw::Result<std::string> clip_extension(const std::string& format);
// The clip's duration rounded to whole seconds (halves away from zero), cut
// to 0 … 4294967295.
std::uint64_t whole_seconds(double duration);
// "<ms>_<seconds>s.png" for an MP4, "<ms>_gif.png" otherwise.
std::string thumbnail_name(std::uint64_t ms, const std::string& extension, double duration);
// ffmpeg's arguments for the clip [start, end] of `input` as MP4 or GIF.
std::vector<std::string> clip_arguments(const std::string& input, float start, float end, bool gif,
                                        const std::string& output);
// The frame the thumbnail is taken from: 1 s in, or the first frame of a clip
// shorter than a second.
std::vector<std::string> preview_arguments(const std::string& clip, double duration, const std::string& picture);
// "tk_<YYYYMMDDHHMMSS>.<extension>", the local time given.
std::string export_name(const std::tm& local, const std::string& extension);

// ---- effects ------------------------------------------------------------------

// Cuts [start, end] of the work folder's record.mp4 into <ms>.<extension>:
// beside the work folder (which is then removed, and a thumbnail made) with
// auto-save, inside it otherwise (covers and record.mp4 removed). Answers the
// clip's path. `work_dir` has passed work_folder().
fw::Result<std::string> crop_video(fw::App& app, const std::filesystem::path& work_dir, const std::string& extension,
                                   bool auto_save, float start, float end);
// An MP4 that was not trimmed: record.mp4 itself without auto-save (covers
// removed), else a copy <ms>.mp4 beside the work folder, which is removed.
fw::Result<std::string> copy_video_without_crop(fw::App& app, const std::filesystem::path& work_dir,
                                                const std::string& extension, bool auto_save, float duration);
// The clip's gallery thumbnail in Thumbnails, then `file_saved` to "main".
fw::Result<void> generate_preview_image(fw::App& app, const std::string& clip, const std::string& extension,
                                        double duration, std::uint64_t ms);
// Opens the folder picker and returns; once a folder is picked, copies the
// clip there under its export name (never over a file) and shows the outcome.
void export_video_to_directory(fw::App& app, const std::string& clip);

// Copies `from` to `to` whole or not at all, and never over an existing file.
fw::Result<void> copy_new_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vr_screenshot_lib::utils::recording::crop
