#pragma once
// What the image layer's files share of libvips (not for use outside
// src/utils/image/).
#include <vips/vips.h>

#include <cstdint>
#include <string>

#include "utils/image/image.h"

namespace vr_screenshot_lib::utils::image::vips {

// Owns one reference to a libvips image.
class VImage {
 public:
  VImage() = default;
  explicit VImage(VipsImage* p) : p_(p) {}
  VImage(const VImage&) = delete;
  VImage& operator=(const VImage&) = delete;
  VImage(VImage&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  VImage& operator=(VImage&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~VImage() { reset(); }
  void reset() {
    if (p_) g_object_unref(p_);
    p_ = nullptr;
  }
  VipsImage* get() const { return p_; }
  VipsImage** out() {
    reset();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  VipsImage* p_ = nullptr;
};

// libvips keeps its error texts in one buffer per process; takes them out,
// after `what`.
std::string error_text(const std::string& what);

// An uncopied view of the pixels as a libvips image; `rgba` must outlive it.
fw::Result<VImage> wrap(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height);
// Any loaded picture as 8-bit sRGB with alpha, copied out of libvips; refused
// when larger than `max_pixels`.
fw::Result<Image> to_rgba(VipsImage* in, std::uint64_t max_pixels);

}  // namespace vr_screenshot_lib::utils::image::vips
