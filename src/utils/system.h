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

#include <optional>
#include <string>

#include "framework/app.h"

namespace vr_screenshot_lib::utils::system {

// Whether the system must be asked for the screen-recording permission: only
// macOS after 12.3.0 (or a version that is not numbered) is asked.
bool permission_needs_asking(const std::optional<std::string>& macos_version);

// True when screen capture may go ahead. When it may not, the user has been told
// (a dialog naming `action`, "截图" or "录屏", and the settings page offered).
bool macos_permission_check(fw::App& app, std::string action);

// The background update: asks the update server, and when a newer version is
// offered downloads it, logging the progress, checks its signature and puts it
// in place of this executable (it runs from the next start).
fw::Result<void> update(fw::App& app);

// The refused path: the dialog, the settings page when confirmed, then false.
bool tell_permission_refused(fw::App& app, const std::string& action);

// A capture the desktop refused where the permission has no settings page of
// the program's to open (a Wayland session's portal): the same dialog alone.
void tell_capture_denied(fw::App& app, const std::string& action);

}  // namespace vr_screenshot_lib::utils::system
