/*
 * The set-up step logs its own name at info level and returns, leaving the application it is given
 * untouched.
 */
#include "setup/pending.h"

namespace vr_screenshot_lib::setup {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::setup";
void not_built(const char* step) { LOG_INFO("[", step, "] not available in this build yet"); }
}  // namespace

void screen_recording_sidecar(fw::App&) { not_built("screen_recording_sidecar"); }

}  // namespace vr_screenshot_lib::setup
