/*
 * Cuts single monitors out of one picture of the whole desk and lets several requests share that
 * picture. cut_for turns the layout into a pixel rectangle and a frame size, and cut_out fills the
 * frame from it; decode_png supplies the pixels. DeskShots keeps the last result and the monitors
 * it has served under one mutex, which it releases while the picture is being taken.
 */
#include "common/desk_picture.h"
#include "common/png_check.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace fw::detail {
namespace {

std::string size_text(double w, double h) {
  auto n = [](double v) { return std::to_string(static_cast<long long>(std::llround(v))); };
  return n(w) + "x" + n(h);
}

}  // namespace

Result<DeskCut> cut_for(std::uint32_t picture_width, std::uint32_t picture_height,
                        const std::vector<Monitor>& monitors, std::uint32_t id) {
  const Monitor* found = nullptr;
  double left = std::numeric_limits<double>::max(), top = left;
  double right = std::numeric_limits<double>::lowest(), bottom = right;
  for (const auto& m : monitors) {
    // A monitor without area must not stretch the box, nor can it be the one found.
    if (m.width == 0 || m.height == 0) continue;
    if (m.id == id) found = &m;
    left = std::min(left, static_cast<double>(m.x));
    top = std::min(top, static_cast<double>(m.y));
    right = std::max(right, static_cast<double>(m.x) + m.width);
    bottom = std::max(bottom, static_cast<double>(m.y) + m.height);
  }
  if (!found) return Error{"no monitor with an area has the id " + std::to_string(id)};
  if (picture_width == 0 || picture_height == 0) return Error{"the desk picture is empty"};
  const double box_w = right - left, box_h = bottom - top;
  const double f = picture_width / box_w;
  // Across and down at one factor, give or take the rounding of one pixel.
  if (std::fabs(box_h * f - picture_height) > 1.0)
    return Error{"the desk picture of " + size_text(picture_width, picture_height) +
                 " pixels does not fit the monitors' layout of " + size_text(box_w, box_h) + " points"};
  // Take 1920x1080 points at x 0, scale 1, beside 1280x800 at x 1920, scale 2, in a picture of
  // 6400x2160. The box is 3200x1080 and f is 2. The first cut is 3840x2160 for a 1920x1080 frame;
  // the second starts at x 3840 and is 2560x1600, the same as its frame.
  const Monitor& m = *found;
  const double s = m.scale_factor > 0 ? m.scale_factor : 1.0;
  auto px = [f](double v) { return static_cast<long long>(std::llround(v * f)); };
  const long long x0 = px(m.x - left), y0 = px(m.y - top);
  // The edges are rounded, not the width, so monitors that touch share one edge without gap or
  // overlap. The limit keeps the cut inside a picture that rounding left a pixel short.
  const long long x1 = std::min<long long>(px(m.x - left + m.width), picture_width);
  const long long y1 = std::min<long long>(px(m.y - top + m.height), picture_height);
  DeskCut cut;
  cut.x = static_cast<std::uint32_t>(x0);
  cut.y = static_cast<std::uint32_t>(y0);
  cut.width = static_cast<std::uint32_t>(x1 - x0);
  cut.height = static_cast<std::uint32_t>(y1 - y0);
  cut.frame_width = static_cast<std::uint32_t>(std::llround(m.width * s));
  cut.frame_height = static_cast<std::uint32_t>(std::llround(m.height * s));
  if (cut.width == 0 || cut.height == 0 || cut.frame_width == 0 || cut.frame_height == 0)
    return Error{"monitor " + std::to_string(id) + " has no pixels in the desk picture"};
  return cut;
}

CapturedFrame cut_out(const DeskPicture& picture, const DeskCut& cut) {
  CapturedFrame frame;
  frame.width = cut.frame_width;
  frame.height = cut.frame_height;
  frame.rgba.resize(static_cast<std::size_t>(frame.width) * frame.height * 4);
  const std::size_t stride = static_cast<std::size_t>(picture.width) * 4;
  const std::uint8_t* origin = picture.rgba.data() + cut.y * stride + static_cast<std::size_t>(cut.x) * 4;
  std::uint8_t* out = frame.rgba.data();
  // Copied row by row, because the rows of a cut lie a whole picture row apart.
  if (cut.width == frame.width && cut.height == frame.height) {
    for (std::uint32_t y = 0; y < frame.height; ++y)
      std::memcpy(out + static_cast<std::size_t>(y) * frame.width * 4, origin + y * stride,
                  static_cast<std::size_t>(frame.width) * 4);
  } else if (cut.width % frame.width == 0 && cut.height % frame.height == 0) {
    // A monitor of a lower scale, drawn larger in the picture: each block of
    // k × k pixels is one of its own.
    const std::uint32_t kx = cut.width / frame.width, ky = cut.height / frame.height;
    const std::uint32_t n = kx * ky;
    for (std::uint32_t y = 0; y < frame.height; ++y)
      for (std::uint32_t x = 0; x < frame.width; ++x, out += 4) {
        std::uint32_t sum[3] = {0, 0, 0};
        for (std::uint32_t by = 0; by < ky; ++by) {
          const std::uint8_t* p = origin + (static_cast<std::size_t>(y) * ky + by) * stride +
                                  static_cast<std::size_t>(x) * kx * 4;
          for (std::uint32_t bx = 0; bx < kx; ++bx, p += 4) sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
        }
        // Adding n / 2 rounds to the nearest value: four samples with the sum 6 give (6 + 2) / 4 =
        // 2.
        for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
        out[3] = 255;
      }
    return frame;
  } else {
    for (std::uint32_t y = 0; y < frame.height; ++y) {
      // Samples at the middle of each frame pixel. For 3 picture rows and 2 frame rows, y 0 takes
      // row 1 * 3 / 4 = 0 and y 1 takes row 3 * 3 / 4 = 2. The 64-bit product cannot overflow at
      // these sizes.
      const std::uint32_t sy = std::min<std::uint32_t>(
          cut.height - 1, static_cast<std::uint32_t>((static_cast<std::uint64_t>(y) * 2 + 1) * cut.height /
                                                     (static_cast<std::uint64_t>(frame.height) * 2)));
      for (std::uint32_t x = 0; x < frame.width; ++x, out += 4) {
        const std::uint32_t sx = std::min<std::uint32_t>(
            cut.width - 1, static_cast<std::uint32_t>((static_cast<std::uint64_t>(x) * 2 + 1) * cut.width /
                                                      (static_cast<std::uint64_t>(frame.width) * 2)));
        std::memcpy(out, origin + sy * stride + static_cast<std::size_t>(sx) * 4, 4);
      }
    }
  }
  // The screen has no see-through pixels.
  for (std::size_t i = 3; i < frame.rgba.size(); i += 4) frame.rgba[i] = 255;
  return frame;
}

CapturedFrame cut_out(std::shared_ptr<DeskPicture> picture, const DeskCut& cut) {
  const bool whole = cut.x == 0 && cut.y == 0 && cut.width == picture->width && cut.height == picture->height &&
                     cut.frame_width == cut.width && cut.frame_height == cut.height;
  // Moving the pixels out would empty the picture for another holder. DeskShots holds its last
  // picture until it is forgotten, so before that, or when the caller passes a copy of its
  // pointer, the pixels are copied.
  if (!whole || picture.use_count() != 1) return cut_out(*picture, cut);
  CapturedFrame frame;
  frame.width = cut.frame_width;
  frame.height = cut.frame_height;
  frame.rgba = std::move(picture->rgba);
  return frame;
}

Result<DeskPicture> decode_png(std::string_view bytes) {
  auto decoded = decode_png_opaque_rgba(bytes, "the desk picture");
  if (!decoded) return Error{decoded.error()};
  DeskPicture picture;
  picture.width = decoded->width;
  picture.height = decoded->height;
  picture.rgba = std::move(decoded->bytes);
  return picture;
}

// A picture serves each monitor once, so asking again for the same monitor gets fresh pixels. With
// monitors 1 and 2, request 1 makes a call, request 2 soon after shares its picture, and a second
// request 1 calls again.
Result<std::shared_ptr<DeskPicture>> DeskShots::picture_for(std::uint32_t id, const Call& call) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (in_flight_) {
      // Of two waiters for the same monitor, the first marks it served and the second goes round
      // again, to wait for a newer call or make its own. last_ can be empty here if it was
      // forgotten before this thread woke.
      answered_.wait(lock, [this] { return !in_flight_; });
      // Asked while the call was under way: its answer is of this moment.
      if (last_ && !last_->served.count(id)) {
        // A failure marks nobody as served, so every waiter that finds it gets it.
        if (last_->picture) last_->served.insert(id);
        return last_->picture;
      }
      continue;
    }
    if (last_ && last_->picture && !last_->served.count(id) &&
        std::chrono::steady_clock::now() - last_->answered < share_for_) {
      last_->served.insert(id);
      return last_->picture;
    }
    break;
  }
  // Set before the mutex is released, so that requests arriving during the call wait for it
  // instead of starting another.
  in_flight_ = true;
  lock.unlock();
  auto taken = call();
  auto shot = std::make_shared<Shot>();
  if (taken) {
    shot->picture = std::make_shared<DeskPicture>(std::move(*taken));
    shot->served.insert(id);
  } else {
    shot->picture = Error{taken.error()};
  }
  lock.lock();
  // The age counts from the answer, so a slow call does not use up the sharing time.
  shot->answered = std::chrono::steady_clock::now();
  // Stored before the flag is cleared and under the same lock, so woken waiters find this result.
  last_ = shot;
  in_flight_ = false;
  answered_.notify_all();
  return shot->picture;
}

// During a call nothing is dropped, since waiters will look at last_. A failure has served nobody
// and stays, unless ids is empty, which drops whatever is held. Callers that already have the
// picture keep their own share of it.
void DeskShots::forget_if_served(const std::vector<std::uint32_t>& ids) {
  std::lock_guard<std::mutex> g(mu_);
  if (in_flight_ || !last_) return;
  for (auto id : ids)
    if (!last_->served.count(id)) return;
  last_.reset();
}

void DeskShots::forget() {
  std::lock_guard<std::mutex> g(mu_);
  // A call under way stores its result when it ends, so forgetting now would not stop that.
  if (!in_flight_) last_.reset();
}

}  // namespace fw::detail
