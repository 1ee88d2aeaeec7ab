#pragma once
// Every text of the core that a user or a page sees: toasts, dialog texts,
// window titles and the failure texts commands answer with. Log lines stay
// beside the code that writes them.
#include <string>
#include <string_view>

namespace vr_screenshot_lib::texts {

namespace detail {
inline std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}
}  // namespace detail

// ---- toasts -----------------------------------------------------------------------

inline constexpr const char* kCopied = "已复制到剪贴板";
inline constexpr const char* kSaved = "已保存";
inline constexpr const char* kCopyFailed = "复制失败";
inline constexpr const char* kSaveFailed = "保存失败";
// The desktop offers no way to read the screen now (no portal, or it failed).
inline constexpr const char* kScreenshotFailed = "截图失败";
// The settings file cannot be written (a read-only data folder): said once a run.
inline constexpr const char* kSettingsNotSaved = "设置保存失败，更改仅本次有效";

// ---- recording ----------------------------------------------------------------------

inline constexpr const char* kRecordingAction = "录屏";  // what the permission dialog names
inline constexpr const char* kRecordingInitialising = "录屏功能正在初始化，请稍后再试";
inline constexpr const char* kRecordingReady = "录屏功能初始化完成";
inline constexpr const char* kRecordingStartFailed = "启动录制失败";
// A Wayland session: the desktop's "Screen Share" dialog was cancelled (or the
// desktop refused), and the stream ended while recording (what was recorded
// is kept and finished).
inline constexpr const char* kScreenShareCancelled = "已取消屏幕共享，未开始录制";
inline constexpr const char* kScreenShareEnded = "屏幕共享已结束，已保存录制内容";
inline std::string recording_failed(std::string_view error) { return detail::cat({"录制失败: ", error}); }
inline constexpr const char* kNoRecording = "没有正在进行的录制";
// A resume whose ffmpeg gave no first frame (it ended, or never got going).
inline constexpr const char* kResumeGotNoFrame = "FFmpeg did not start recording again";
inline constexpr const char* kNoSuchMonitor = "找不到对应的显示器";
inline constexpr const char* kNoCaptureDevice = "找不到对应的显示器设备";
inline std::string recordings_folder_failed(std::string_view error) { return detail::cat({"创建录屏目录失败: ", error}); }
inline std::string work_folder_failed(std::string_view error) { return detail::cat({"创建时间戳目录失败: ", error}); }
inline constexpr const char* kFfmpegUnavailable = "Failed to execute ffmpeg";

// Clips of a recording.
inline std::string video_processing_failed(std::string_view error) { return detail::cat({"视频处理失败: ", error}); }
inline std::string no_video_folder(std::string_view path) { return detail::cat({"视频目录不存在: ", path}); }
inline std::string no_video_file(std::string_view path) { return detail::cat({"视频文件不存在: ", path}); }
inline std::string unsupported_video_format(std::string_view format) { return detail::cat({"不支持的视频格式: ", format}); }
inline std::string crop_failed(std::string_view reason) { return detail::cat({"裁剪视频失败: ", reason}); }
inline std::string video_copy_failed(std::string_view reason) { return detail::cat({"复制视频文件失败: ", reason}); }
inline std::string unknown_action(std::string_view action) { return detail::cat({"未知的操作类型: ", action}); }
inline constexpr const char* kCopySucceeded = "复制成功";
inline std::string copy_failed(std::string_view reason) { return detail::cat({"复制失败: ", reason}); }
inline constexpr const char* kExportSucceeded = "导出成功";
inline std::string export_failed(std::string_view reason) { return detail::cat({"导出失败: 复制文件失败: ", reason}); }

// ---- window titles ------------------------------------------------------------------

inline constexpr const char* kPreviewTitle = "预览";
inline constexpr const char* kShortcutTitle = "快捷键设置";
inline constexpr const char* kAboutTitle = "关于TovikAI截图";
inline constexpr const char* kSaveTitle = "保存设置";
inline constexpr const char* kMoreSettingTitle = "更多设置";

// ---- the screen-capture permission dialog --------------------------------------------

inline constexpr const char* kPermissionTitle = "提示";
inline constexpr const char* kPermissionOk = "OK";
// What the dialog names for a screenshot.
inline constexpr const char* kScreenshotAction = "截图";
inline std::string permission_request(std::string_view action) { return detail::cat({"请授予", action, "权限"}); }

// ---- windows and panels not found ---------------------------------------------------

inline std::string window_not_found(std::string_view label) { return detail::cat({"未找到", label, "窗口"}); }
inline std::string panel_not_found(std::string_view label) { return detail::cat({"未找到", label, "面板"}); }
inline constexpr const char* kPanelNotFound = "未找到面板";
inline constexpr const char* kCapturePanelNotFound = "未找到截图面板";
inline constexpr const char* kFullscreenPanelNotFound = "未找到全屏面板";
inline constexpr const char* kDialogPanelNotFound = "未找到对话面板";

// ---- device frames ----------------------------------------------------------------

inline constexpr const char* kWrapNameInvalid = "模型名称无效";
inline constexpr const char* kNoScreenshotPermission = "无截图权限";
inline constexpr const char* kWrapDownloadFailed = "模型图片下载失败";
inline constexpr const char* kWrapSaveFailed = "模型图片保存失败";
inline constexpr const char* kMonitorNotFound = "未找到对应的显示器";
inline constexpr const char* kMobileWrapFailed = "手机带壳截图窗口打开失败";
inline constexpr const char* kWrapFailed = "带壳截图失败";
inline constexpr const char* kWrapModelNotFound = "未找到对应的模型配置";
inline constexpr const char* kMobileWrapWindowNotFound = "未找到手机模型窗口";

// ---- the file clipboard -------------------------------------------------------------

inline std::string clipboard_failed(std::string_view reason) { return detail::cat({"写入剪贴板失败: ", reason}); }
inline constexpr const char* kEmptyPath = "文件路径为空";

// ---- the tray menu -------------------------------------------------------------------

inline constexpr const char* kProductName = "TovikAI截图";
inline constexpr const char* kOpenMainItem = "打开Tovik";
inline constexpr const char* kScreenshotItem = "截图";
inline constexpr const char* kRecordingItem = "录屏";
inline constexpr const char* kChooseWrapItem = "带壳截图";
inline constexpr const char* kShortcutItem = "快捷键设置";
inline constexpr const char* kShortcutConflictItem = "快捷键设置（存在冲突）";
inline constexpr const char* kProductSiteItem = "Tovik官网";
inline constexpr const char* kAiSiteItem = "VorrelAI";
inline constexpr const char* kOtherAiSiteItem = "QuentaAI";
inline constexpr const char* kAboutItem = "关于";
inline constexpr const char* kQuitItem = "退出";
inline const char* auto_start_item(bool on) { return on ? "开机自启动（已开启）" : "开机自启动（已关闭）"; }

// ---- the application menu ------------------------------------------------------------

inline constexpr const char* kAboutProductItem = "关于TovikAI截图";
inline constexpr const char* kCloseWindowItem = "关闭窗口";
inline constexpr const char* kServicesItem = "服务";

// ---- the preview window's edits and window actions ---------------------------------

// Each the whole failure text of its step.
inline constexpr const char* kImageOpenFailed = "图片打开失败";
inline constexpr const char* kImageSaveFailed = "图片保存失败";
inline constexpr const char* kPreviewImageOpenFailed = "预览图片打开失败";
inline constexpr const char* kMaskImageOpenFailed = "画板图片打开失败";
inline constexpr const char* kImageSaveAsFailed = "图片另存为失败";
inline constexpr const char* kPreviewImageDeleteFailed = "预览图片删除失败";
inline constexpr const char* kInvalidAction = "Invalid action";

// ---- command calls ------------------------------------------------------------------

// The prefix of every argument failure, followed by the reason.
inline std::string invalid_args(std::string_view key, std::string_view command) {
  return detail::cat({"invalid args `", key, "` for command `", command, "`: "});
}
inline std::string missing_key(std::string_view command, std::string_view key) {
  return detail::cat({"command ", command, " missing required key ", key});
}
inline std::string bytes_payload(std::string_view command, std::string_view key) {
  return detail::cat({"command ", command, " expected a value for key ", key, " but the IPC call used a bytes payload"});
}
// The reasons of a value of the wrong type or out of range: what came and what
// was expected, both already described.
inline std::string invalid_type(std::string_view got, std::string_view want) {
  return detail::cat({"invalid type: ", got, ", expected ", want});
}
inline std::string invalid_value(std::string_view got, std::string_view want) {
  return detail::cat({"invalid value: ", got, ", expected ", want});
}
// A command that threw, with what it threw when that is known.
inline std::string command_failed(std::string_view command) { return detail::cat({"command ", command, " failed"}); }
inline std::string command_failed(std::string_view command, std::string_view what) {
  return detail::cat({"command ", command, " failed: ", what});
}

}  // namespace vr_screenshot_lib::texts
