#pragma once
// Device frames: the table of frame pictures, the geometry that places a
// capture of the screen inside one, and the composition of the two pictures.
// Pure: no window, file or network is touched here.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "framework/result.h"
#include "utils/image/pixels.h"

namespace vr_screenshot_lib::utils::wrap {

// One frame picture. Sizes and places are in points; the picture's screen
// area is where the capture goes.
struct WrapModel {
  std::string_view name;  // the picture's file name, also the pages' `wrapName`
  double frame_width;
  double frame_height;
  double screen_x;
  double screen_y;
  double screen_width;
  double screen_height;
};

inline constexpr std::array<WrapModel, 15> WRAP_MODELS = {{
    {"MacBookPro13.png", 1950, 1170, 254.5, 109.5, 1439, 898.25},
    {"MacBookPro14.png", 1900, 1200, 193, 57, 1512, 982},
    {"MacBookPro15.png", 2275, 1365, 298.5, 128, 1677.8, 1048},
    {"MacBookPro16.png", 2200, 1350, 236, 66, 1728.5, 1117},
    {"iMac24.png", 2400, 2100, 75, 112, 2246, 1266.28},
    {"iMac27.png", 2812, 2265, 126.5, 120.5, 2560.5, 1445},
    {"XDR.png", 2700, 2000, 70, 58, 2562, 1443},
    {"iPhone13ProMax.png", 390, 787.5, 23, 22, 344, 744},
    {"iPhone16ProMax.png", 393.75, 803.57, 19.88, 17.62, 354, 768.38},
    {"ipadPro11.png", 607.08, 784.7, 31.81, 29.96, 543.46, 724.79},
    {"ipadPro13.png", 900, 697.65, 37.15, 39.26, 825.7, 619.13},
    {"Dell.png", 1900, 1489.75, 23.5, 23.5, 1853, 1043},
    {"DellXPS.png", 1900, 1130, 158, 35.5, 1584, 883},
    {"Lenovo.png", 1900, 1492.17, 18.5, 44, 1863, 1045},
    {"HWMateBook.png", 1900, 1200, 228.5, 74.5, 1441.5, 965},
}};

// The row named exactly `name` (byte for byte), or nullptr.
const WrapModel* find_wrap_model(std::string_view name);

// Whether `name` can stand as one file-name component of a path and of an
// address: not empty, no "/" or NUL, and not "." or "..".
bool is_file_name_component(std::string_view name);

// `base` + "/wrappers/" + `name`, the name as it stands.
std::string wrapper_url(std::string_view base, std::string_view name);

// ---- conversions ------------------------------------------------------------
// Cut toward zero, then clamped into the type (NaN becomes 0); the ceiling is
// the smallest whole number not below the value, clamped the same way.
std::uint32_t truncate_u32(double v);
std::int32_t truncate_i32(double v);
std::int64_t truncate_i64(double v);
std::uint32_t ceil_u32(double v);

// ---- computer frames: the whole monitor in the screen area ------------------

struct ComputerLayout {
  image::Size capture;  // the monitor's capture stretched to the screen area
  image::Size canvas;   // the whole frame; the frame picture is fitted inside it
  std::int64_t x = 0, y = 0;  // where the capture's top-left corner lies
  bool operator==(const ComputerLayout&) const = default;
};
// At scale factor `s` (pixels per point); every size truncated.
ComputerLayout computer_layout(const WrapModel& m, double s);

// Stretches `capture` into the screen area and lays the frame picture
// (`load_frame`, read only once the capture is laid and freed) fitted inside
// the canvas over it, at (0, 0). Transparent where neither covers.
fw::Result<image::Image> compose_computer(image::Image capture, const std::function<fw::Result<image::Image>()>& load_frame,
                                          const ComputerLayout& layout);

// ---- phone and tablet frames: the screen under a floating panel ------------

// The panel of the frame's size centred on a monitor (points, left fractional).
struct PanelPlace {
  double x = 0, y = 0, width = 0, height = 0;
};
PanelPlace centred_panel(const WrapModel& m, double monitor_x, double monitor_y, double monitor_width,
                         double monitor_height);

// The panel's logical top-left corner and centre from its inner position and
// size in physical pixels and its scale factor `f`.
struct PanelPoints {
  std::int32_t x = 0, y = 0;                // corner
  std::int32_t centre_x = 0, centre_y = 0;  // corner plus half the size, each half truncated
  bool operator==(const PanelPoints&) const = default;
};
PanelPoints panel_points(double x_px, double y_px, double width_px, double height_px, double f);

struct PhoneLayout {
  image::Size frame;   // the frame picture stretched to the ceilings of its scaled size
  image::Rect crop;    // in the monitor's capture; clipped to the capture when cut
  std::uint32_t radius = 0;
  std::int64_t x = 0, y = 0;  // where the crop's top-left corner lies on the canvas
  bool operator==(const PhoneLayout&) const = default;
};
// For the frame `name` at scale factor `s` whose panel corner lies at (rx, ry)
// points from the monitor's origin. Phones ("iPhone…") get corners of 30
// points, every other frame 10.
PhoneLayout phone_layout(const WrapModel& m, double s, std::int64_t rx, std::int64_t ry);

// Cuts the crop out of the monitor's capture, rounds its corners, and lays it
// and the stretched frame picture over it on a canvas of the frame's size.
fw::Result<image::Image> compose_phone(const image::Image& capture, const image::Image& frame_picture,
                                       const PhoneLayout& layout);

}  // namespace vr_screenshot_lib::utils::wrap
