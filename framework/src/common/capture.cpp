/*
 * Captures one monitor through the backend and checks the frame before a caller sees it. The
 * reason for a refusal travels inside the error text: two functions put a fixed phrase in front of
 * the detail, and capture_refusal finds that phrase again.
 */
#include "framework/capture.h"

#include <string>

#include "framework/app.h"
#include "framework/backend.h"
#include "framework/monitors.h"

namespace fw {
namespace {
constexpr std::string_view kDenied = "the desktop refused the screen capture: ";
constexpr std::string_view kUnavailable = "the desktop cannot hand the screen over: ";
}  // namespace

std::string capture_denied_error(std::string_view detail) { return std::string(kDenied) + std::string(detail); }
std::string capture_unavailable_error(std::string_view detail) {
  return std::string(kUnavailable) + std::string(detail);
}
// The phrase may stand anywhere, so text a caller puts before it does no harm. Denied wins when
// both occur.
CaptureRefusal capture_refusal(std::string_view error) {
  if (error.find(kDenied) != std::string_view::npos) return CaptureRefusal::Denied;
  if (error.find(kUnavailable) != std::string_view::npos) return CaptureRefusal::Unavailable;
  return CaptureRefusal::Other;
}

Result<CapturedFrame> capture_monitor(App& app, std::uint32_t monitor_id) {
  auto monitors = list_monitors(app);
  if (!monitors) return Error{"cannot list the monitors: " + monitors.error()};
  const Monitor* found = nullptr;
  for (const auto& m : *monitors)
    if (m.id == monitor_id) found = &m;
  if (!found) return Error{"no monitor has the id " + std::to_string(monitor_id)};
  if (found->width == 0 || found->height == 0)
    return Error{"monitor " + std::to_string(monitor_id) + " has no area"};

  Result<CapturedFrame> r = Error{"the capture was not reached"};
  // Off the main thread the backend may capture right here; when it gives nothing, or on the main
  // thread, the capture goes through run_on_main.
  if (auto here = app.on_main_thread() ? std::nullopt : app.backend().capture_monitor_off_main(*found)) {
    r = std::move(*here);
  } else {
    app.run_on_main([&] { r = app.backend().capture_monitor(*found); });
  }
  if (!r) return r;
  // A backend that hands over a short buffer would make every reader overrun.
  const auto& f = *r;
  // Widened before multiplying, so the product is not cut to 32 bits: 1920 x 1080 needs 8294400
  // bytes.
  if (f.width == 0 || f.height == 0 ||
      f.rgba.size() != static_cast<std::size_t>(f.width) * f.height * 4)
    return Error{"the capture of monitor " + std::to_string(monitor_id) + " came back malformed"};
  return r;
}

}  // namespace fw
