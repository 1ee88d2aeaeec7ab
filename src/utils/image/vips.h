#pragma once
// What the image layer's files share of libvips (not for use outside
// src/utils/image/).
#include <vips/vips.h>

#include <cstdint>
#include <string>

#include "utils/image/image.h"

namespace vr_screenshot_lib::utils::image::vips {

// The libvips functions these files call. The library is opened by `init()`
// on the first use of a picture, not named to the dynamic linker: with the
// some 35 libraries it brings in (TIFF, OpenEXR, HDF5, SVG, FITS and more)
// it would cost about 8 MiB and 30 ms before main() on every start.
#define TOVIK_VIPS_FUNCTIONS(X)                                                                                   \
  X(vips_version) X(vips_init) X(vips_error_buffer) X(vips_error_clear) X(vips_cache_set_max)       \
  X(vips_block_untrusted_set) X(vips_image_new_from_memory) X(vips_image_new_from_buffer)                        \
  X(vips_image_write_to_memory) X(vips_image_get_width) X(vips_image_get_height) X(vips_image_get_bands)          \
  X(vips_image_get_format) X(vips_image_get_interpretation) X(vips_pngload_buffer) X(vips_jpegload_buffer)        \
  X(vips_webpload_buffer) X(vips_gifload_buffer) X(vips_tiffload_buffer) X(vips_pngsave_buffer)                   \
  X(vips_webpsave_buffer) X(vips_gifsave_buffer) X(vips_tiffsave_buffer) X(vips_copy) X(vips_colourspace)        \
  X(vips_bandjoin_const1) X(vips_extract_band) X(vips_cast_uchar) X(vips_flip) X(vips_rot) X(vips_premultiply)   \
  X(vips_unpremultiply) X(vips_resize) X(vips_rint) X(vips_embed) X(vips_thumbnail_image)

struct Library {
#define TOVIK_VIPS_MEMBER(name) decltype(&::name) name = nullptr;
  TOVIK_VIPS_FUNCTIONS(TOVIK_VIPS_MEMBER)
#undef TOVIK_VIPS_MEMBER
};

// The opened library; only after `init()` has succeeded.
const Library& lib();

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
