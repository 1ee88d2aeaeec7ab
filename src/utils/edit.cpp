/*
 * Makes a working copy of a capture, and later merges drawings into that copy and writes the
 * result out. Paths arrive as text and go through inside, which resolves them and accepts only
 * direct entries of the expected folder. make_working_copy runs first; the path it returns is what
 * save_edit expects as preview_file_path, and save_edit deletes that file once its writes have
 * succeeded.
 */
#include "utils/edit.h"

#include <system_error>

#include "lib/labels.h"
#include "lib/texts.h"
#include "utils/image/codec.h"
#include "utils/screenshot.h"
#include "utils/transform.h"

namespace vr_screenshot_lib::utils::edit {
namespace {
namespace fs = std::filesystem;

// The folder of the local data folder, or nothing when that is unknown.
std::optional<fs::path> data_folder(const fw::App& app, const char* name) {
  const auto& local = app.paths().local_data_dir;
  if (local.empty()) return std::nullopt;
  return local / name;
}

std::optional<fs::path> inside_data_folder(const fw::App& app, const char* name, const std::string& path) {
  auto folder = data_folder(app, name);
  if (!folder) return std::nullopt;
  return inside(*folder, path);
}

// `a` must already be resolved, as inside returns it; only `b` is resolved here. A path that
// cannot be resolved counts as a different file.
bool same_file(const fs::path& a, const std::string& b) {
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(fs::path(b), ec);
  return !ec && resolved == a;
}

}  // namespace

// Operations add up on the orientation reached so far, so their order matters. No pixels move
// here; make_working_copy applies the sum once.
image::Orientation orientation_of(const std::vector<std::string>& operations) {
  image::Orientation o;
  for (const auto& op : operations) {
    if (op == "rotate90") o = image::turned(o, 1);
    else if (op == "rotate180") o = image::turned(o, 2);
    else if (op == "rotate270") o = image::turned(o, 3);
    else if (op == "fliph") o = image::mirrored(o, false);
    else if (op == "flipv") o = image::mirrored(o, true);
  }
  return o;
}

bool is_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<fs::path> inside(const fs::path& folder, const std::string& path) {
  // System calls end a path at the first NUL, so the name checked and the name opened would
  // differ.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  const fs::path p(path);
  if (!p.is_absolute() || folder.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path dir = fs::weakly_canonical(folder, ec);
  if (ec) return std::nullopt;
  // Parts that do not exist yet are accepted, so a file still to be written can be checked too.
  // For the folder /d/Previews, "/d/Previews/../a.png" resolves to /d/a.png, whose parent is /d,
  // and is refused.
  const fs::path resolved = fs::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  if (resolved.parent_path() != dir || !is_file_name(resolved.filename().string())) return std::nullopt;
  return resolved;
}

fw::Result<std::string> make_working_copy(const fw::App& app, const std::string& file_path,
                                          const std::string& new_file_name,
                                          const std::vector<std::string>& operations) {
  const auto source = inside_data_folder(app, labels::kScreenshotsFolder, file_path);
  if (!source) return fw::fail(texts::kImageOpenFailed);
  auto picture = image::decode_file(source->string());
  if (!picture) return fw::fail(texts::kImageOpenFailed);
  auto laid = image::orient(*picture, orientation_of(operations));
  if (!laid) return fw::fail(texts::kImageSaveFailed);
  const auto previews = data_folder(app, labels::kPreviewsFolder);
  if (!previews || !is_file_name(new_file_name)) return fw::fail(texts::kImageSaveFailed);
  const std::string target = (*previews / new_file_name).string();
  // A `Previews` folder that leads into `Screenshots` would have the copy
  // replace a capture.
  if (inside_data_folder(app, labels::kScreenshotsFolder, target)) return fw::fail(texts::kImageSaveFailed);
  if (!image::save_working_file(*laid, target)) return fw::fail(texts::kImageSaveFailed);
  return target;
}

fw::Result<void> save_edit(fw::App& app, const SavedEdit& e) {
  // The working copy and the drawings over it.
  // The working copy is deleted at the end, so it must never be a capture,
  // not even through a `Previews` folder that leads into `Screenshots`.
  const auto preview = inside_data_folder(app, labels::kPreviewsFolder, e.preview_file_path);
  if (!preview || inside_data_folder(app, labels::kScreenshotsFolder, preview->string()))
    return fw::fail(texts::kPreviewImageOpenFailed);
  auto picture = image::decode_file(preview->string());
  if (!picture) return fw::fail(texts::kPreviewImageOpenFailed);
  if (!e.mask_data.empty()) {
    auto mask = transform::base64_to_dynamic_image(e.mask_data);
    if (!mask) return fw::fail(texts::kMaskImageOpenFailed);
    image::overlay(*picture, *mask);
  }

  // Where it goes, all checked before the first file is written.
  const bool save = e.action_type == "save";
  const bool save_as = e.action_type == "saveAs";
  // The chosen file must not be the working copy: the removal at the end would delete the result
  // just saved.
  if (save_as && (!fs::path(e.file_path).is_absolute() || same_file(*preview, e.file_path)))
    return fw::fail(texts::kImageSaveAsFailed);
  // Stays empty for "saveAs" without the automatic save and for unknown actions, which skips the
  // write over the capture.
  std::optional<fs::path> capture;
  if (save || (save_as && e.save_as_auto_save)) {
    capture = inside_data_folder(app, labels::kScreenshotsFolder, e.screenshot_file_path);
    if (!capture) return fw::fail(texts::kImageSaveFailed);
  }

  // No monitor id: the "saveAs" toast of save_image finds no monitor to show on.
  if (save_as && !screenshot::save_image(app, "", *picture, e.file_path, "saveAs"))
    return fw::fail(texts::kImageSaveAsFailed);
  if (capture && !screenshot::save_image(app, "", *picture, capture->string(), "save"))
    return fw::fail(texts::kImageSaveFailed);

  std::error_code ec;
  // Reached only after the requested writes succeeded, so a failed save leaves the working copy in
  // place for another attempt.
  fs::remove(*preview, ec);
  if (ec) return fw::fail(texts::kPreviewImageDeleteFailed);
  // The files are finished by now; a missing main window makes the call fail without undoing them.
  if (!app.get_window(labels::kMain)) return fw::fail(texts::window_not_found(labels::kMain));
  app.emit("edit_image_save_success", fw::Json(e.screenshot_file_path));
  return {};
}

}  // namespace vr_screenshot_lib::utils::edit
