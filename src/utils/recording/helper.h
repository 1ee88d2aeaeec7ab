#pragma once
// The recorder bar beside the recorded region.
#include <cstdint>

#include "framework/app.h"

namespace vr_screenshot_lib::utils::recording::helper {

inline constexpr double kBarWidth = 256;
inline constexpr double kBarHeight = 44;
inline constexpr double kBarGap = 10;

struct BarPlace {
  double x = 0, y = 0;  // points, desktop space
};

// Where the bar goes for a region (physical pixels of the monitor, from its
// top-left corner) on a monitor (origin and size in points, its scale): right
// edges lined up, 10 points below the region, or 10 points above it when
// below would come within 10 points of the monitor's bottom, kept on the
// monitor (its left edge winning when the monitor is narrower than the bar).
BarPlace recorder_bar_place(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                            std::int32_t monitor_x, std::int32_t monitor_y, std::uint32_t monitor_width,
                            std::uint32_t monitor_height, float scale_factor);

// Main thread, no lock held: places, focuses and shows `recorder_bar_panel`
// and tells its page the format of the recording (or of the recording being
// started; "MP4" when there is neither). The recording starts for the user
// when the bar is on the screen, and the bar counts from then: its page is
// told then, and the recording (or the start under way) marks that moment
// as its beginning. When the window system gives no notice of it, the
// moment this was asked (`asked_at`, wall clock) stands in.
void open_recorder_bar(fw::App& app, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                       std::int32_t monitor_x, std::int32_t monitor_y, std::uint32_t monitor_width,
                       std::uint32_t monitor_height, float scale_factor, double asked_at);

}  // namespace vr_screenshot_lib::utils::recording::helper
