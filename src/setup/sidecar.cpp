/*
 * Start-up clears the stored ready flag, then a spawned task obtains ffmpeg and sets the flag only
 * on success, so a failed run leaves it false. The pending-toast flag in the shared state is
 * tested and cleared under its mutex, so one early attempt gives one toast.
 */
#include "setup/sidecar.h"

#include <mutex>

#include "lib/settings.h"
#include "lib/state.h"
#include "lib/texts.h"
#include "commands/win.h"
#include "utils/recording/ffmpeg.h"
#include "utils/store.h"

namespace vr_screenshot_lib::setup::sidecar {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::setup::sidecar";
}  // namespace

void screen_recording_sidecar(fw::App& app) {
  LOG_INFO("[录屏] 初始化录屏功能");
  // Cleared before the task is spawned: in the other order this false could overwrite the task's
  // true.
  utils::store::set_store_value(app, settings::kFfmpegInstalled, false);
  LOG_INFO("[录屏] 开始下载和安装FFmpeg");
  app.spawn([&app] { provision_ffmpeg(app); });
}

void provision_ffmpeg(fw::App& app) {
  auto outcome = utils::recording::ffmpeg::ffmpeg_async_download(app);
  if (!outcome) {
    LOG_ERROR("[录屏] FFmpeg 安装失败: ", outcome.error());
    return;
  }
  if (*outcome != "exists") LOG_INFO("[录屏] FFmpeg 安装成功");
  utils::store::set_store_value(app, settings::kFfmpegInstalled, true);
  auto shared = app.state<SharedAppState>();
  if (!shared) return;
  std::lock_guard<std::mutex> lock(shared->mutex);
  if (shared->state.ffmpeg_ready_toast_pending) {
    shared->state.ffmpeg_ready_toast_pending = false;
    // Reads the monitors from their copy: no wait for the main thread here.
    commands::win::show_toast_window(app, "success", texts::kRecordingReady, "primary");
  }
}

}  // namespace vr_screenshot_lib::setup::sidecar
