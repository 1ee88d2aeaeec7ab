/*
 * Entry points that hand their arguments to utils::edit, which does the work, and return its
 * result or failure text unchanged.
 */
#include "commands/edit.h"

#include "utils/edit.h"

namespace vr_screenshot_lib::commands::edit {

fw::Result<std::string> preview_edit_image_event(fw::App& app, const std::string& file_path,
                                                 const std::string& new_file_name,
                                                 const std::vector<std::string>& operations) {
  return utils::edit::make_working_copy(app, file_path, new_file_name, operations);
}

fw::Result<void> edit_image_save_event(fw::App& app, const std::string& preview_file_path,
                                       const std::string& screenshot_file_path, const std::string& mask_data,
                                       bool save_as_auto_save, const std::string& action_type,
                                       const std::string& file_path) {
  // Filled by position, and several neighbours are strings: swapping two would still compile, so
  // keep this order in step with the parameter type in utils::edit.
  return utils::edit::save_edit(app, {preview_file_path, screenshot_file_path, mask_data, save_as_auto_save,
                                      action_type, file_path});
}

}  // namespace vr_screenshot_lib::commands::edit
