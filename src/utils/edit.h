#pragma once
// What the preview window does to a saved capture: the working copy, turned
// and mirrored as the page shows it, and the edit saved over the capture or
// under a new name. The files it names must lie where their step says: the
// capture in `Screenshots`, the working copy in `Previews`.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "utils/image/pixels.h"

namespace vr_screenshot_lib::utils::edit {

// The lie of the picture after the operations in list order: "rotate90",
// "rotate180" and "rotate270" turn it clockwise, "fliph" mirrors it left to
// right, "flipv" top to bottom; any other text is skipped.
image::Orientation orientation_of(const std::vector<std::string>& operations);

// Whether `name` names one entry of a folder: not empty, no "/" and no NUL,
// neither "." nor "..".
bool is_file_name(std::string_view name);

// Where `path` leads, symlinks resolved (of every part that exists), when that
// is an entry directly inside `folder`, itself resolved; otherwise nothing. A
// relative path leads nowhere.
std::optional<std::filesystem::path> inside(const std::filesystem::path& folder, const std::string& path);

// Decodes the capture at `file_path` (inside `Screenshots`; the decoder by its
// extension, without regard to case), lays it as the operations say and writes
// it to `Previews/<new_file_name>` in the format of that name's extension.
// Gives the working copy's path. Failures: "图片打开失败" for the capture,
// "图片保存失败" for the copy.
fw::Result<std::string> make_working_copy(const fw::App& app, const std::string& file_path,
                                          const std::string& new_file_name,
                                          const std::vector<std::string>& operations);

struct SavedEdit {
  std::string preview_file_path;     // the working copy, inside `Previews`
  std::string screenshot_file_path;  // the capture it was made from, inside `Screenshots`
  std::string mask_data;             // Base64 picture of the drawings (a data URL too); empty: none
  bool save_as_auto_save = false;    // "saveAs" also writes the capture file
  std::string action_type;           // "save", "saveAs"; anything else writes nothing
  std::string file_path;             // "saveAs": the absolute path the user chose
};

// Lays the drawings over the working copy and writes the result: "save" over
// the capture (with its thumbnail renewed and `file_saved`), "saveAs" to the
// chosen file and, with `save_as_auto_save`, over the capture as well. Then
// deletes the working copy and sends `edit_image_save_success` with the
// capture's path to every page. Every path is checked before anything is
// written; a failure answers the text of its step and leaves every file written
// before it in place.
fw::Result<void> save_edit(fw::App& app, const SavedEdit& edit);

}  // namespace vr_screenshot_lib::utils::edit
