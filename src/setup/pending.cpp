#include "setup/pending.h"

namespace vr_screenshot_lib::setup {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::setup";
void not_built(const char* step) { LOG_INFO("[", step, "] not available in this build yet"); }
}  // namespace

void auto_start(fw::App&) { not_built("auto_start"); }
void tray(fw::App&) { not_built("tray"); }
void menu(fw::App&) { not_built("menu"); }
void updater(fw::App&) { not_built("updater"); }

}  // namespace vr_screenshot_lib::setup
