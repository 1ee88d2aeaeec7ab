#include "utils/recording/helper.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "lib/labels.h"
#include "lib/state.h"
#include "window/control.h"
#include "utils/recording/recording.h"

namespace vr_screenshot_lib::utils::recording::helper {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::utils::recording::helper";

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace

BarPlace recorder_bar_place(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                            std::int32_t monitor_x, std::int32_t monitor_y, std::uint32_t monitor_width,
                            std::uint32_t monitor_height, float scale_factor) {
  const double s = scale_factor;
  const double left = monitor_x + x / s;
  const double right = left + width / s;
  const double top = monitor_y + y / s;
  const double bottom = top + height / s;
  const double monitor_right = static_cast<double>(monitor_x) + monitor_width;
  const double monitor_bottom = static_cast<double>(monitor_y) + monitor_height;

  BarPlace p;
  p.x = right - kBarWidth;
  const double below = bottom + kBarGap;
  p.y = below + kBarHeight <= monitor_bottom - kBarGap ? below : top - kBarHeight - kBarGap;
  if (p.x + kBarWidth > monitor_right) p.x = monitor_right - kBarWidth;
  if (p.x < monitor_x) p.x = monitor_x;
  if (p.y + kBarHeight > monitor_bottom) p.y = monitor_bottom - kBarHeight - kBarGap;
  if (p.y < monitor_y) p.y = monitor_y;
  return p;
}

namespace {

// The recording (or the start under way) begins for the user at `at`.
void mark_began(fw::App& app, double at) {
  auto shared = app.state<SharedAppState>();
  if (!shared) return;
  std::lock_guard<std::mutex> lock(shared->mutex);
  auto& state = shared->state;
  if (state.screen_recorder) state.screen_recorder->mark_began(at);
  else if (state.pending_recording_start) state.pending_recording_start->began_at = at;
}

void tell_bar(fw::App& app, const std::string& format) {
  app.emit_to(labels::kRecorderBarPanel, "start_screen_recording_event", fw::Json{{"format", format}});
}

}  // namespace

void open_recorder_bar(fw::App& app, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                       std::int32_t monitor_x, std::int32_t monitor_y, std::uint32_t monitor_width,
                       std::uint32_t monitor_height, float scale_factor, double asked_at) {
  LOG_INFO("[录屏] 打开录屏控制条，选区: x=", x, "，y=", y, "，宽度=", width, "，高度=", height);
  const BarPlace place =
      recorder_bar_place(x, y, width, height, monitor_x, monitor_y, monitor_width, monitor_height, scale_factor);

  std::string format;
  if (auto shared = app.state<SharedAppState>()) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    const auto& state = shared->state;
    if (state.screen_recorder) format = state.screen_recorder->format();
    else if (state.pending_recording_start) format = state.pending_recording_start->format;
  }
  if (format.empty()) {
    LOG_WARN("[录屏] 未找到录制实例，使用默认格式: MP4");
    format = "MP4";
  } else {
    LOG_INFO("[录屏] 获取到录制格式: ", format);
  }

  auto bar = app.get_window(labels::kRecorderBarPanel);
  if (bar) {
    LOG_INFO("[录屏] 设置录屏控制条位置: x=", one_decimal(place.x), ", y=", one_decimal(place.y));
    // Placed before it is focused: focusing a hidden bar maps it, and it would
    // show first where it stood last time, then jump.
    bar->set_position({place.x, place.y});
    // The focus and the show wait on the X server, seconds on a busy desk,
    // and the main loop may hear of the map a while after it: the recording
    // begins when the window system put the bar on the screen.
    bar->when_shown([&app, format, asked_at](bool on_screen, fw::Window::ShownAt at) {
      mark_began(app, on_screen ? std::chrono::duration<double>(at.time_since_epoch()).count() : asked_at);
      tell_bar(app, format);
    });
    bar->set_focus();
  } else {
    LOG_WARN("[录屏] 未找到录屏控制条窗口");
    mark_began(app, asked_at);
    tell_bar(app, format);
  }
  LOG_INFO("[录屏] 显示录屏控制条");
  (void)window::control::show_panel(app, labels::kRecorderBarPanel);
}

}  // namespace vr_screenshot_lib::utils::recording::helper
