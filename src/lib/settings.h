#pragma once
// The settings keys the core reads and writes, and typed readers of them. The
// store has no defaults of its own: each reader says what an absent key means.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/json.h"

namespace vr_screenshot_lib::settings {

// ---- keys -------------------------------------------------------------------------

inline constexpr const char* kScreenIds = "screen_ids";
inline constexpr const char* kCopyAutoSave = "copy_auto_save";
inline constexpr const char* kDeviceId = "deviceId";
inline constexpr const char* kSaveTime = "save_time";
inline constexpr const char* kShortcutScreenshot = "shortcut_screenshot";
inline constexpr const char* kShortcutRecording = "shortcut_recording";
inline constexpr const char* kShortcutConflicts = "shortcut_conflicts";
inline constexpr const char* kRecordingShortcutConflicts = "recording_shortcut_conflicts";
inline constexpr const char* kFullscreenClosedShowMainWindow = "fullscreen_closed_show_main_window";
inline constexpr const char* kShowShortcutConflictTip = "show_shortcut_conflict_tip";
inline constexpr const char* kFfmpegInstalled = "ffmpeg_installed";
inline constexpr const char* kUsedScreenRecording = "used_screen_recording";
inline constexpr const char* kAutoStart = "auto_start";
// Whether the user pinned the dialog panel of that label.
std::string pinned_key(std::string_view dialog_label);

// ---- screen_ids ---------------------------------------------------------------------

// An entry of `screen_ids` as a monitor id: a non-negative whole number that
// fits 32 bits (a float without a fraction counts); nothing for anything else.
std::optional<std::uint32_t> monitor_id(const fw::Json& entry);

struct ScreenIds {
  std::vector<std::uint32_t> ids;  // in stored order
  std::vector<fw::Json> dropped;   // the entries that are no monitor id
};
// The stored value read by the rule above; a value that is not a list is a failure.
fw::Result<ScreenIds> parse_screen_ids(const fw::Json& stored);

enum class BadEntry {
  Fail,             // any entry that is no monitor id fails the read
  DropWithWarning,  // such entries are left out, each with a warning in the log
};
// `screen_ids`, absent: the empty list. Fails when the store cannot be read or
// the value is not a list, and by `on_bad` for entries that are no monitor id.
fw::Result<std::vector<std::uint32_t>> read_screen_ids(fw::App& app, BadEntry on_bad);

// ---- booleans -----------------------------------------------------------------------

// A stored boolean, `fallback` when absent. Fails when the store cannot be read
// or the value is of another type.
fw::Result<bool> read_bool(fw::App& app, std::string_view key, bool fallback);
// A stored boolean; `fallback` when absent, unreadable or of another type.
bool read_bool_or(fw::App& app, std::string_view key, bool fallback);
// True only for a stored true. Absent or unreadable is false; so is a value of
// another type, with a warning in the log.
bool read_flag(fw::App& app, std::string_view key);
// `copy_auto_save` as the core's readers take it: absent is false.
fw::Result<bool> read_copy_auto_save(fw::App& app);

// ---- lists of texts --------------------------------------------------------------------

// The texts of a stored list (entries of other types left out); the empty list
// when the key is absent, unreadable or holds no list.
std::vector<std::string> read_texts(fw::App& app, std::string_view key);

// ---- shortcuts ----------------------------------------------------------------------

// Read in place of an absent shortcut key: no choice made yet. Never stored.
inline constexpr const char* kFirstRegistry = "first_registry";
// A stored shortcut: a combination, the empty text (turned off), or
// kFirstRegistry when absent. Fails when the store cannot be read or the value
// is not a text.
fw::Result<std::string> read_shortcut(fw::App& app, std::string_view key);

}  // namespace vr_screenshot_lib::settings
