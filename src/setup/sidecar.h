#pragma once
// The last set-up step: ffmpeg made ready in the background.
#include "framework/app.h"

namespace vr_screenshot_lib::setup::sidecar {

// Main thread, returns at once: marks ffmpeg as not ready and starts the
// provisioning task.
void screen_recording_sidecar(fw::App& app);
// The provisioning task: ffmpeg found or fetched, `ffmpeg_installed` set, and
// the ready toast shown once to a user who tried to record too early.
void provision_ffmpeg(fw::App& app);

}  // namespace vr_screenshot_lib::setup::sidecar
