// Screen capture on the test backend: a pattern that tells every pixel, row and
// monitor apart, and failures a test scripts.
#include <cmath>
#include <map>
#include <mutex>

#include "framework/headless.h"

namespace fw {

struct HeadlessBackend::Captures {
  std::mutex mu;
  std::map<std::uint32_t, std::string> failures;
  std::vector<std::uint32_t> captured;
};

std::shared_ptr<HeadlessBackend::Captures> HeadlessBackend::make_captures() { return std::make_shared<Captures>(); }

std::array<std::uint8_t, 4> HeadlessBackend::capture_pixel(std::uint32_t id, std::uint32_t x, std::uint32_t y) {
  // Neighbouring pixels, rows and monitors all differ, so a shifted, flipped or
  // mixed-up picture shows.
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>(id * 37 + (x >> 8) * 5 + (y >> 8) * 11), 255};
}

Result<CapturedFrame> HeadlessBackend::capture_monitor(const Monitor& m) {
  {
    std::lock_guard<std::mutex> g(captures_->mu);
    captures_->captured.push_back(m.id);
    auto f = captures_->failures.find(m.id);
    if (f != captures_->failures.end()) return Error{f->second};
  }
  CapturedFrame frame;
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
  if (error) captures_->failures[id] = *error;
  else captures_->failures.erase(id);
}

std::vector<std::uint32_t> HeadlessBackend::captures() const {
  std::lock_guard<std::mutex> g(captures_->mu);
  return captures_->captured;
}

void HeadlessBackend::clear_captures() {
  std::lock_guard<std::mutex> g(captures_->mu);
  captures_->captured.clear();
}

}  // namespace fw
