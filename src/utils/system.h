#pragma once
// Folders of the application's local data.
#include <filesystem>

#include "framework/paths.h"
#include "framework/result.h"

namespace vr_screenshot_lib::utils::system {

inline constexpr const char* kCaptureFolders[] = {"Screenshots", "Thumbnails", "Previews",
                                                  "ScreenRecordings", "Wrappers", "Sidecars"};

// Creates the data, log and capture folders and the private temporary folder.
fw::Result<void> ensure_app_folders(const fw::AppPaths& paths);

}  // namespace vr_screenshot_lib::utils::system
