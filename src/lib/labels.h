#pragma once
// Window labels and the names of the files the core writes for the pages: one
// function per form, one constant per fixed label.
#include <cstdint>
#include <string>
#include <string_view>

namespace vr_screenshot_lib::labels {

// ---- fixed windows and panels ---------------------------------------------------

inline constexpr const char* kMain = "main";
inline constexpr const char* kToastPanel = "toast_panel";
inline constexpr const char* kShortcutWindow = "shortcut_window";
inline constexpr const char* kAboutWindow = "about_window";
inline constexpr const char* kSaveWindow = "save_window";
inline constexpr const char* kMoreSettingWindow = "more_setting_window";
inline constexpr const char* kVideoCropWindow = "video_crop_window";
inline constexpr const char* kRecorderBarPanel = "recorder_bar_panel";
inline constexpr const char* kMobileWrapWindow = "mobile_wrap_window";
inline constexpr const char* kChooseWrapWindow = "choose_wrap_window";

// ---- per-monitor windows: a prefix and the monitor id in decimal -----------------

std::string screenshot_panel(std::string_view monitor_id);
std::string screen_recording_panel(std::string_view monitor_id);
std::string scroll_screenshot_panel(std::string_view monitor_id);
std::string dialog_panel(std::string_view monitor_id);
std::string preview_panel(std::string_view monitor_id);
inline std::string screenshot_panel(std::uint32_t id) { return screenshot_panel(std::to_string(id)); }
inline std::string screen_recording_panel(std::uint32_t id) { return screen_recording_panel(std::to_string(id)); }
inline std::string scroll_screenshot_panel(std::uint32_t id) { return scroll_screenshot_panel(std::to_string(id)); }
inline std::string dialog_panel(std::uint32_t id) { return dialog_panel(std::to_string(id)); }
inline std::string preview_panel(std::uint32_t id) { return preview_panel(std::to_string(id)); }

// Whether the label is a monitor's preview window.
bool is_preview_panel(std::string_view label);
// Whether the label is a monitor's capture, recording or dialog panel.
bool is_screenshot_panel(std::string_view label);
bool is_screen_recording_panel(std::string_view label);
bool is_dialog_panel(std::string_view label);
// The text after the label's last "_": the monitor id of a per-monitor label;
// the empty text for a label without "_".
std::string monitor_id_of(std::string_view label);

// ---- folders of the local data folder ----------------------------------------------

inline constexpr const char* kScreenshotsFolder = "Screenshots";
inline constexpr const char* kThumbnailsFolder = "Thumbnails";
inline constexpr const char* kPreviewsFolder = "Previews";

// ---- files ------------------------------------------------------------------------

inline constexpr const char* kWrappersFolder = "Wrappers";
// The event that tells the phone-frame page its picture.
inline constexpr const char* kMobileWrapPathEvent = "mobile_wrap_path";

// The frozen picture of a monitor in the temporary folder.
std::string capture_file(std::string_view monitor_id);
inline std::string capture_file(std::uint32_t id) { return capture_file(std::to_string(id)); }
// Whether the bare file name is an automatic copy's: "<milliseconds>.png",
// exactly 13 digits.
bool is_auto_save_file(std::string_view name);

}  // namespace vr_screenshot_lib::labels
