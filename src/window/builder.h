#pragma once
// The windows and panels of the run: their descriptions and their builders.
#include <memory>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/context.h"
#include "framework/monitors.h"
#include "framework/window.h"

namespace vr_screenshot_lib::window::builder {

// Descriptions, as the window is created (before the steps after building).
fw::WindowDesc fullscreen_panel_desc(std::string label, std::string page, double x, double y, double width,
                                     double height);
fw::WindowDesc dialog_panel_desc(std::string label, double x, double y, double width, double height);
fw::WindowDesc preview_window_desc(std::string label, double x, double y, double width, double height);
fw::WindowDesc shortcut_window_desc();
fw::WindowDesc about_window_desc();
fw::WindowDesc toast_panel_desc();
fw::WindowDesc save_window_desc();
fw::WindowDesc more_setting_window_desc();
fw::WindowDesc recorder_bar_panel_desc();
fw::WindowDesc video_crop_window_desc();
fw::WindowDesc mobile_wrap_window_desc();

using Built = fw::Result<std::shared_ptr<fw::Window>>;

// The preview window's corner radius, the same as its page's background.
inline constexpr double kPreviewCornerRadius = 16;
// The frameless settings windows' corner radius, the same as their pages'.
inline constexpr double kSettingsCornerRadius = 16;

// The window's own buttons at (16, y) over a page that draws its title bar.
void apply_macos_traffic_lights(fw::Window& window, double y);

// The capture and recording panels of one monitor: (x, y) is the monitor's
// origin, height already one point taller than the monitor. The pages draw
// with a one-pixel top margin, so the panel sits one point above the monitor.
Built build_fullscreen_panel(fw::App& app, std::string label, std::string page, double x, double y, double width,
                             double height);
// The monitor's rectangle; the dialog is centred on it and hides itself when it
// loses focus.
Built build_dialog_panel(fw::App& app, std::string label, double x, double y, double width, double height);
Built build_preview_window(fw::App& app, std::string label, double x, double y, double width, double height);
Built build_shortcut_window(fw::App& app);
Built build_about_window(fw::App& app);
Built build_toast_panel(fw::App& app);
Built build_save_window(fw::App& app);
Built build_more_setting_window(fw::App& app);
Built build_recorder_bar_panel(fw::App& app);
Built build_video_crop_window(fw::App& app);
Built build_mobile_wrap_window(fw::App& app);
fw::WindowDesc choose_wrap_window_desc();
// The device-frame chooser, built afresh on every request: a chooser that
// exists is closed first, so only one ever holds the label. Any thread; the
// windows are made on the main thread (other threads wait for it).
Built build_choose_wrap_window(fw::App& app);

// The monitor the chooser opens on: the one under the pointer, else the
// primary one.
std::optional<fw::Monitor> chooser_monitor(fw::App& app);
// The chooser's place, centred on the monitor (points, the monitor's origin
// included).
fw::Position chooser_position(const fw::Monitor& m);

// The pages of rarely used windows load on first use. These start them early,
// so the window is ready when the user reaches it: a capture leads to the AI
// dialog, the device frame and its notices; any label (a recording leads to
// the trim window).
void load_pages_a_capture_leads_to(fw::App& app);
// Requests the page of every recording overlay (they hold none until then).
void load_recording_pages(fw::App& app);
void load_page(fw::App& app, const std::string& label);

// The HUD look: transparent title bar over the content, title hidden.
fw::WindowDesc& apply_mac_hud_effect(fw::WindowDesc& desc);

}  // namespace vr_screenshot_lib::window::builder
