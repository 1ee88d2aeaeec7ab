#include "setup/win.h"

namespace vr_screenshot_lib::setup::win {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::setup::win";
}

void window_create(fw::App& app) {
  // The configured window "main" is built by the framework before set-up runs;
  // the per-monitor panels and the other windows join it here.
  if (!app.get_window("main")) LOG_ERROR("[window_create] 未找到主窗口");
}

void main_window(fw::App& app) {
  if (!app.get_window("main")) LOG_ERROR("[main_window] 未找到主窗口");
}

}  // namespace vr_screenshot_lib::setup::win
