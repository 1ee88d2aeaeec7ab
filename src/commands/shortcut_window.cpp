/*
 * Lets the shortcut window take or give up the keyboard, and refuses any other caller before a
 * window is even looked up.
 */
#include "commands/shortcut_window.h"

#include "framework/log.h"
#include "lib/labels.h"

namespace vr_screenshot_lib::commands::shortcut_window {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::commands::shortcut_window";
}  // namespace

fw::Result<void> hold_shortcut_keyboard(fw::App& app, const std::string& caller, bool hold) {
  if (caller != labels::kShortcutWindow) return fw::fail("only " + std::string(labels::kShortcutWindow) + " may hold the keyboard");
  auto window = app.get_window(labels::kShortcutWindow);
  if (!window) return fw::fail(std::string(labels::kShortcutWindow) + " not found");
  // Once the window is found, letting go reports success; a grab can still be refused, which is
  // logged and returned.
  if (!hold) {
    window->release_keyboard();
    return {};
  }
  if (auto r = window->grab_keyboard(); !r) {
    LOG_WARN("[hold_shortcut_keyboard] ", r.error());
    return r;
  }
  return {};
}

}  // namespace vr_screenshot_lib::commands::shortcut_window
