#pragma once
// The preview window's edits of a saved capture: the working copy turned and
// mirrored as the page shows it, and saving the edit with its drawings.
#include <string>
#include <vector>

#include "framework/app.h"

namespace vr_screenshot_lib::commands::edit {

// The path of the working copy `Previews/<new_file_name>` made from the
// capture at `file_path`, or "图片打开失败" / "图片保存失败".
fw::Result<std::string> preview_edit_image_event(fw::App& app, const std::string& file_path,
                                                 const std::string& new_file_name,
                                                 const std::vector<std::string>& operations);

// Saves the working copy with the drawings as `action_type` says, deletes it
// and tells every page; or answers the failure text of the step that failed.
fw::Result<void> edit_image_save_event(fw::App& app, const std::string& preview_file_path,
                                       const std::string& screenshot_file_path, const std::string& mask_data,
                                       bool save_as_auto_save, const std::string& action_type,
                                       const std::string& file_path);

}  // namespace vr_screenshot_lib::commands::edit
