/*
 * Opens libvips at run time and carries pixels in and out of it. `init` fills one process-wide
 * table of function pointers, which the helpers reach through `lib()`, so it has to succeed before
 * they are called. `wrap` presents caller-owned RGBA bytes as a libvips image, and `to_rgba`
 * copies a libvips image back into an `Image`. When a libvips call fails, both build their message
 * with `error_text`, which also empties libvips' error buffer.
 */
#include "utils/image/vips.h"

#include <dlfcn.h>

#include <mutex>

namespace vr_screenshot_lib::utils::image {

namespace vips {
namespace {
Library library;
}  // namespace

const Library& lib() { return library; }

// A buffer of "a: b\nc: d\n" after the text "cannot start" gives "cannot start: a: b c: d"; an
// empty buffer gives `what` alone.
std::string error_text(const std::string& what) {
  std::string buf = lib().vips_error_buffer();
  lib().vips_error_clear();
  while (!buf.empty() && (buf.back() == '\n' || buf.back() == ' ')) buf.pop_back();
  for (char& c : buf)
    if (c == '\n') c = ' ';
  return buf.empty() ? what : what + ": " + buf;
}

fw::Result<VImage> wrap(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return fw::fail("the picture is empty");
  if (width > VIPS_MAX_COORD || height > VIPS_MAX_COORD) return fw::fail("the picture is too large");
  // The size is widened before multiplying: 40000 × 30000 × 4 is 4,800,000,000 bytes, more than 32
  // bits hold.
  VImage raw(lib().vips_image_new_from_memory(rgba, static_cast<std::size_t>(width) * height * 4, static_cast<int>(width),
                                        static_cast<int>(height), 4, VIPS_FORMAT_UCHAR));
  if (!raw) return fw::fail(error_text("cannot read the pixels"));
  VImage tagged;
  if (lib().vips_copy(raw.get(), tagged.out(), "interpretation", VIPS_INTERPRETATION_sRGB, nullptr))
    return fw::fail(error_text("cannot read the pixels"));
  return tagged;
}

fw::Result<Image> to_rgba(VipsImage* in, std::uint64_t max_pixels) {
  const std::uint64_t w = static_cast<std::uint64_t>(lib().vips_image_get_width(in));
  const std::uint64_t h = static_cast<std::uint64_t>(lib().vips_image_get_height(in));
  // Checked on the size in the image's header, before the write to memory below computes any
  // pixels.
  if (w * h > max_pixels) {
    return fw::fail("the picture is " + std::to_string(w) + "x" + std::to_string(h) + ", more than the " +
                    std::to_string(max_pixels) + " pixels allowed");
  }
  // `cur` releases a reference when it goes, so one is added here; the caller keeps its own.
  VImage cur(in);
  g_object_ref(in);
  if (lib().vips_image_get_interpretation(cur.get()) != VIPS_INTERPRETATION_sRGB ||
      lib().vips_image_get_format(cur.get()) != VIPS_FORMAT_UCHAR) {
    VImage next;
    if (lib().vips_colourspace(cur.get(), next.out(), VIPS_INTERPRETATION_sRGB, nullptr))
      return fw::fail(error_text("cannot convert the picture to RGBA"));
    cur = std::move(next);
  }
  // Three channels gain an opaque alpha, five or more keep the first four, and one or two are
  // refused.
  const int bands = lib().vips_image_get_bands(cur.get());
  if (bands == 3) {
    VImage next;
    if (lib().vips_bandjoin_const1(cur.get(), next.out(), 255.0, nullptr))
      return fw::fail(error_text("cannot add an alpha channel"));
    cur = std::move(next);
  } else if (bands > 4) {
    VImage next;
    if (lib().vips_extract_band(cur.get(), next.out(), 0, "n", 4, nullptr))
      return fw::fail(error_text("cannot convert the picture to RGBA"));
    cur = std::move(next);
  } else if (bands != 4) {
    return fw::fail("the picture has " + std::to_string(bands) + " channels");
  }
  if (lib().vips_image_get_format(cur.get()) != VIPS_FORMAT_UCHAR) {
    VImage next;
    if (lib().vips_cast_uchar(cur.get(), next.out(), nullptr)) return fw::fail(error_text("cannot convert the picture"));
    cur = std::move(next);
  }
  std::size_t size = 0;
  void* mem = lib().vips_image_write_to_memory(cur.get(), &size);
  if (!mem) return fw::fail(error_text("cannot decode the picture"));
  Image out;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  const auto* bytes = static_cast<const std::uint8_t*>(mem);
  out.rgba.assign(bytes, bytes + size);
  g_free(mem);
  if (!sizes_match(out)) return fw::fail("the decoded picture has an unexpected size");
  return out;
}

}  // namespace vips

fw::Result<void> init() {
  static std::once_flag once;
  static std::string failure;
  // Runs a single time per process: a failure text stays in `failure`, and later calls return it
  // without trying again.
  std::call_once(once, [] {
    // With CURRENT 60 and AGE 18, for example, this is 42 and the library opened is libvips.so.42.
    constexpr int kAbi = VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE;
    const std::string soname = "libvips.so." + std::to_string(kAbi);
    // Never closed: libvips keeps its types registered for the process.
    void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      failure = std::string("cannot start the image library: ") + (why ? why : soname);
      return;
    }
    // Filled aside first, so a missing function or a wrong ABI leaves the shared table null.
    vips::Library found;
#define TOVIK_VIPS_FIND(name)                                                   \
    found.name = reinterpret_cast<decltype(found.name)>(dlsym(handle, #name)); \
    if (!found.name) {                                                          \
      failure = "cannot start the image library: it has no " #name;             \
      return;                                                                   \
    }
    TOVIK_VIPS_FUNCTIONS(TOVIK_VIPS_FIND)
#undef TOVIK_VIPS_FIND
    // What VIPS_INIT checks before it starts the library.
    if (found.vips_version(3) - found.vips_version(5) != kAbi) {
      failure = "cannot start the image library: it has ABI version " +
                std::to_string(found.vips_version(3) - found.vips_version(5)) + ", not " + std::to_string(kAbi);
      return;
    }
    // Published before `vips_init`, since `error_text` reads the error buffer through the shared
    // table.
    vips::library = found;
    if (found.vips_init("tovik-screenshot")) {
      failure = vips::error_text("cannot start the image library");
      return;
    }
    // A cached operation would keep its input images referenced, among them views from `wrap` over
    // a caller's buffer.
    found.vips_cache_set_max(0);
    found.vips_block_untrusted_set(TRUE);
  });
  if (!failure.empty()) return fw::fail(failure);
  return {};
}

}  // namespace vr_screenshot_lib::utils::image
