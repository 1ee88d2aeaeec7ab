/*
 * Places a capture inside the picture of a device frame. computer_layout and phone_layout turn a
 * model's measures and a scale into whole pixels, and compose_computer and compose_phone draw with
 * the result: the screen first, the frame over it. centred_panel and panel_points work out where a
 * panel sits on a monitor. Nothing here keeps state between calls, and doubles become whole
 * numbers through clamp_into.
 */
#include "utils/wrap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vr_screenshot_lib::utils::wrap {
namespace {

template <class T>
T clamp_into(double v) {
  // NaN fails both range tests below and would reach the cast, which is undefined for a value the
  // type cannot hold. For uint32_t, -3 gives 0 and 5e9 gives 4294967295.
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  // The largest values of 32- and 64-bit types are not all doubles: compare
  // against the first double beyond the range.
  if (v >= std::ldexp(1.0, std::numeric_limits<T>::digits)) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

}  // namespace

const WrapModel* find_wrap_model(std::string_view name) {
  for (const auto& m : WRAP_MODELS)
    if (m.name == name) return &m;
  return nullptr;
}

bool is_file_name_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // A string_view may hold a NUL, where a C path would end early; a slash would lead into another
  // folder.
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string wrapper_url(std::string_view base, std::string_view name) {
  std::string out(base);
  out += "/wrappers/";
  out += name;
  return out;
}

std::uint32_t truncate_u32(double v) { return clamp_into<std::uint32_t>(std::trunc(v)); }
std::int32_t truncate_i32(double v) { return clamp_into<std::int32_t>(std::trunc(v)); }
std::int64_t truncate_i64(double v) { return clamp_into<std::int64_t>(std::trunc(v)); }
std::uint32_t ceil_u32(double v) { return clamp_into<std::uint32_t>(std::ceil(v)); }

ComputerLayout computer_layout(const WrapModel& m, double s) {
  ComputerLayout l;
  l.capture = {truncate_u32(m.screen_width * s), truncate_u32(m.screen_height * s)};
  l.canvas = {truncate_u32(m.frame_width * s), truncate_u32(m.frame_height * s)};
  l.x = truncate_i64(m.screen_x * s);
  l.y = truncate_i64(m.screen_y * s);
  return l;
}

fw::Result<image::Image> compose_computer(image::Image capture, const std::function<fw::Result<image::Image>()>& load_frame,
                                          const ComputerLayout& layout) {
  auto canvas = image::blank(layout.canvas.width, layout.canvas.height);
  if (!canvas) return canvas;
  {
    // The block drops the stretched copy at its end and the capture even earlier, so this function
    // holds neither when load_frame runs.
    auto stretched = image::resize_exact(capture, layout.capture);
    capture = {};  // the full capture is not needed once scaled
    if (!stretched) return fw::fail(stretched.error());
    image::overlay_at(*canvas, *stretched, layout.x, layout.y);
  }
  auto frame = load_frame();
  if (!frame) return fw::fail(frame.error());
  const image::Size fitted = image::fit_size(frame->width, frame->height, layout.canvas.width, layout.canvas.height);
  auto scaled = image::resize_exact(*frame, fitted);
  *frame = {};
  if (!scaled) return fw::fail(scaled.error());
  image::overlay_at(*canvas, *scaled, 0, 0);
  return canvas;
}

PanelPlace centred_panel(const WrapModel& m, double monitor_x, double monitor_y, double monitor_width,
                         double monitor_height) {
  // Half the leftover space goes to each side: a frame 800 wide on a monitor at 1920 that is 1920
  // wide starts at 2480.
  return {monitor_x + (monitor_width - m.frame_width) * 0.5, monitor_y + (monitor_height - m.frame_height) * 0.5,
          m.frame_width, m.frame_height};
}

PanelPoints panel_points(double x_px, double y_px, double width_px, double height_px, double f) {
  PanelPoints p;
  p.x = truncate_i32(x_px / f);
  p.y = truncate_i32(y_px / f);
  // With x_px 300, width_px 801 and f 2, x is 150 and the half width 200.25 becomes 200, so the
  // centre is 350. The sum is made in 64 bits because two int32_t values can overflow their own
  // type.
  const std::int64_t cx = static_cast<std::int64_t>(p.x) + truncate_i32(width_px / f * 0.5);
  const std::int64_t cy = static_cast<std::int64_t>(p.y) + truncate_i32(height_px / f * 0.5);
  p.centre_x = static_cast<std::int32_t>(std::clamp<std::int64_t>(cx, INT32_MIN, INT32_MAX));
  p.centre_y = static_cast<std::int32_t>(std::clamp<std::int64_t>(cy, INT32_MIN, INT32_MAX));
  return p;
}

PhoneLayout phone_layout(const WrapModel& m, double s, std::int64_t rx, std::int64_t ry) {
  PhoneLayout l;
  l.frame = {ceil_u32(m.frame_width * s), ceil_u32(m.frame_height * s)};
  // With rx 100, screen_x 20.5 and s 2 this is (100 + 20) * 2 = 240, while l.x below is 41. A
  // negative result becomes 0 in truncate_u32.
  const double left = static_cast<double>(rx + truncate_i32(m.screen_x)) * s;
  const double top = static_cast<double>(ry + truncate_i32(m.screen_y)) * s;
  l.crop = {truncate_u32(left), truncate_u32(top), ceil_u32(m.screen_width * s), ceil_u32(m.screen_height * s)};
  l.radius = truncate_u32((m.name.starts_with("iPhone") ? 30.0 : 10.0) * s);
  l.x = truncate_i64(m.screen_x * s);
  l.y = truncate_i64(m.screen_y * s);
  return l;
}

fw::Result<image::Image> compose_phone(const image::Image& capture, const image::Image& frame_picture,
                                       const PhoneLayout& layout) {
  auto frame = image::resize_exact(frame_picture, layout.frame);
  if (!frame) return frame;
  image::Image screen = image::crop(capture, layout.crop);
  image::round_corners(screen, layout.radius);
  auto canvas = image::blank(layout.frame.width, layout.frame.height);
  if (!canvas) return canvas;
  image::overlay_at(*canvas, screen, layout.x, layout.y);
  // Drawn last so the frame covers the edges of the screen picture; in the other order the screen
  // would lie over the frame.
  image::overlay_at(*canvas, *frame, 0, 0);
  return canvas;
}

}  // namespace vr_screenshot_lib::utils::wrap
