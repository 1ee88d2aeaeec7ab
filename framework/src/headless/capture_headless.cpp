// Screen capture on the test backend: a pattern that tells every pixel, row and
// monitor apart, and failures a test scripts.
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "common/desk_picture.h"
#include "framework/headless.h"

namespace fw {

// Stands in for a screen: each capture first looks for a failure scripted for the monitor, then
// for a scripted portal answer, and otherwise fills a frame straight from capture_pixel(). With a
// portal answer, one picture of the whole desk is made and the monitor's part is cut out of it.
// The mutex guards the scripted and the recorded state, and is let go before the picture is asked
// for, because the picture's callback takes it again.
struct HeadlessBackend::Captures {
  std::mutex mu;
  std::map<std::uint32_t, std::string> failures;
  std::vector<std::uint32_t> captured;
  std::optional<PortalAnswer> portal;
  int portal_calls = 0;
  detail::DeskShots shots{detail::kDeskShotSharedFor};
};

namespace {

// The whole desk as the portal draws it: at the highest scale, each monitor's
// pattern at its place (a monitor of a lower scale drawn larger).
detail::DeskPicture desk_picture(const std::vector<Monitor>& monitors) {
  // The scale starts at 1, so the desk is not drawn smaller than its points. With 1920 points at
  // scale 1 beside 1000 points at scale 2, f is 2 and the picture is (1920 + 1000) × 2 = 5840
  // pixels wide.
  double f = 1, left = 1e18, top = 1e18, right = -1e18, bottom = -1e18;
  for (const auto& m : monitors) {
    f = std::max(f, m.scale_factor);
    left = std::min(left, double(m.x)), top = std::min(top, double(m.y));
    right = std::max(right, double(m.x) + m.width), bottom = std::max(bottom, double(m.y) + m.height);
  }
  detail::DeskPicture p;
  p.width = static_cast<std::uint32_t>(std::llround((right - left) * f));
  p.height = static_cast<std::uint32_t>(std::llround((bottom - top) * f));
  // Places no monitor covers stay at zero, transparent black, while the pattern's own pixels have
  // alpha 255.
  p.rgba.assign(static_cast<std::size_t>(p.width) * p.height * 4, 0);
  for (const auto& m : monitors) {
    // Taking off left and top puts the desk's corner at pixel 0, also when a monitor lies at
    // negative coordinates.
    const auto x0 = std::llround((m.x - left) * f), y0 = std::llround((m.y - top) * f);
    const auto w = std::llround(m.width * f), h = std::llround(m.height * f);
    for (long long y = 0; y < h; ++y)
      for (long long x = 0; x < w; ++x) {
        // Goes back from desk pixels to the monitor's own: at scale 1 on a desk drawn at 2, x = 0
        // and 1 both read pixel 0, and 2 and 3 read pixel 1.
        auto px = HeadlessBackend::capture_pixel(m.id, static_cast<std::uint32_t>(x * m.scale_factor / f),
                                                 static_cast<std::uint32_t>(y * m.scale_factor / f));
        std::copy(px.begin(), px.end(), p.rgba.begin() + ((y0 + y) * p.width + x0 + x) * 4);
      }
  }
  return p;
}

}  // namespace

std::shared_ptr<HeadlessBackend::Captures> HeadlessBackend::make_captures() { return std::make_shared<Captures>(); }

// The first two bytes wrap at 256 and the third takes up the rest: monitor 1 at x = 300, y = 2
// gives 44, 2 and 37 + 5 + 0 = 42.
std::array<std::uint8_t, 4> HeadlessBackend::capture_pixel(std::uint32_t id, std::uint32_t x, std::uint32_t y) {
  // Neighbouring pixels, rows and monitors all differ, so a shifted, flipped or
  // mixed-up picture shows.
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>(id * 37 + (x >> 8) * 5 + (y >> 8) * 11), 255};
}

Result<CapturedFrame> HeadlessBackend::capture_monitor(const Monitor& m) {
  {
    std::lock_guard<std::mutex> g(captures_->mu);
    // Noted before the failure is looked up, so captures() lists failed attempts too.
    captures_->captured.push_back(m.id);
    auto f = captures_->failures.find(m.id);
    if (f != captures_->failures.end()) return Error{f->second};
  }
  std::optional<PortalAnswer> portal;
  {
    std::lock_guard<std::mutex> g(captures_->mu);
    portal = captures_->portal;
  }
  if (portal) {
    auto monitors = this->monitors();
    if (!monitors) return Error{monitors.error()};
    auto picture = captures_->shots.picture_for(m.id, [&]() -> Result<detail::DeskPicture> {
      {
        std::lock_guard<std::mutex> g(captures_->mu);
        // Counted inside the callback, so portal_calls() tells how often a picture was asked of
        // the portal, not how many monitors were captured.
        ++captures_->portal_calls;
      }
      switch (*portal) {
        case PortalAnswer::Denied:
          return Error{capture_denied_error("the portal's request ended with response 2")};
        case PortalAnswer::Missing:
          return Error{capture_unavailable_error("no desktop portal answers on the session bus")};
        case PortalAnswer::Failing:
          return Error{capture_unavailable_error("the portal answered an error")};
        case PortalAnswer::Granted:
          break;
      }
      return desk_picture(*monitors);
    });
    if (!picture) return Error{picture.error()};
    auto cut = detail::cut_for((*picture)->width, (*picture)->height, *monitors, m.id);
    if (!cut) return Error{cut.error()};
    return detail::cut_out(**picture, *cut);
  }
  CapturedFrame frame;
  // Points become pixels here: 1280 points at scale 1.5 make 1920.
  frame.width = static_cast<std::uint32_t>(std::llround(m.width * m.scale_factor));
  frame.height = static_cast<std::uint32_t>(std::llround(m.height * m.scale_factor));
  frame.rgba.resize(static_cast<std::size_t>(frame.width) * frame.height * 4);
  std::uint8_t* out = frame.rgba.data();
  for (std::uint32_t y = 0; y < frame.height; ++y)
    for (std::uint32_t x = 0; x < frame.width; ++x, out += 4) {
      auto px = capture_pixel(m.id, x, y);
      out[0] = px[0], out[1] = px[1], out[2] = px[2], out[3] = px[3];
    }
  return frame;
}

void HeadlessBackend::script_capture_failure(std::uint32_t id, std::optional<std::string> error) {
  std::lock_guard<std::mutex> g(captures_->mu);
  // A later script for the same monitor replaces the earlier one, and no error lifts it.
  if (error) captures_->failures[id] = *error;
  else captures_->failures.erase(id);
}

void HeadlessBackend::script_portal(std::optional<PortalAnswer> answer) {
  std::lock_guard<std::mutex> g(captures_->mu);
  captures_->portal = answer;
  // A picture kept from the former answer must not serve captures made under the new one.
  captures_->shots.forget();
}

int HeadlessBackend::portal_calls() const {
  std::lock_guard<std::mutex> g(captures_->mu);
  return captures_->portal_calls;
}

std::vector<std::uint32_t> HeadlessBackend::captures() const {
  std::lock_guard<std::mutex> g(captures_->mu);
  return captures_->captured;
}

void HeadlessBackend::clear_captures() {
  // Only the records go; scripted failures and the portal answer stay in force.
  std::lock_guard<std::mutex> g(captures_->mu);
  captures_->captured.clear();
  captures_->portal_calls = 0;
}

}  // namespace fw
