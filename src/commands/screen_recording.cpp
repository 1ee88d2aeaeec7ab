#include "commands/screen_recording.h"

#include "commands/screenshot_shortcut.h"

namespace vr_screenshot_lib::commands::screen_recording {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::commands::screen_recording";
}  // namespace

fw::Result<void> open_screen_recording_event(fw::App&) {
  LOG_INFO("[open_screen_recording_event] not available in this build yet");
  return {};
}

fw::Result<void> sync_recording_shortcut_event(fw::App& app) {
  screenshot::sync_shortcuts(app, screenshot::ShortcutKind::Recording);
  return {};
}

}  // namespace vr_screenshot_lib::commands::screen_recording
