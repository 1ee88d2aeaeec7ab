#pragma once
// Turning a built window into a panel: always on top, non-activating, present
// on every workspace.
#include <memory>

#include "framework/app.h"
#include "framework/window.h"
#include "ostrel_nspanel/lib.h"

namespace vr_screenshot_lib::window::panel {

inline constexpr std::int32_t kPanelLevel = ostrel_nspanel::kFloatingLevel;
inline constexpr std::uint32_t kPanelStyleMask = ostrel_nspanel::kStyleNonactivatingPanel;
inline constexpr std::uint64_t kPanelCollectionBehaviour =
    ostrel_nspanel::kCanJoinAllSpaces | ostrel_nspanel::kStationary | ostrel_nspanel::kFullScreenAuxiliary;

// Registers the panel under the window's label; ordered out when `hide`.
ostrel_nspanel::RawNSPanel transform_webview_window_to_panel(fw::App& app, const std::shared_ptr<fw::Window>& window,
                                                             bool hide, double width, double height);

}  // namespace vr_screenshot_lib::window::panel
