/*
 * Decodes, encodes and reworks pictures with libvips, and keeps their pixels outside it as packed
 * 8-bit RGBA in Image. Encoded bytes pass through a loader into to_rgba, which checks the size
 * before it asks for pixels. On the way out, wrap lends the pixels to a libvips saver and
 * write_file_atomic puts the encoded bytes in place. The public functions that use libvips call
 * init first, which starts it once per process. Cropping, blending, grey conversion and Base64
 * work on plain memory without it.
 */
#include "utils/image.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>

namespace vr_screenshot_lib::utils::image {
namespace {

// Owns one reference to a libvips image.
class VImage {
 public:
  VImage() = default;
  explicit VImage(VipsImage* p) : p_(p) {}
  VImage(const VImage&) = delete;
  VImage& operator=(const VImage&) = delete;
  // The source is left null, so the one reference is released once, by the new owner.
  VImage(VImage&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  VImage& operator=(VImage&& o) noexcept {
    // Without this test, assigning an image to itself would release the reference it is meant to
    // keep.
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
  // Gives libvips an empty slot for a new reference. What was held is released first, so the same
  // VImage must not be input and output of one call; to_rgba therefore uses a separate `next`.
  VipsImage** out() {
    reset();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  VipsImage* p_ = nullptr;
};

// libvips keeps its error texts in one buffer per process; take them out.
std::string vips_error_text(const std::string& what) {
  // Copied before the buffer is cleared; uncleared text would turn up again in the next error. A
  // buffer of "a\nb\n" ends up as "what: a b" on one line.
  std::string buf = vips_error_buffer();
  vips_error_clear();
  while (!buf.empty() && (buf.back() == '\n' || buf.back() == ' ')) buf.pop_back();
  for (char& c : buf)
    if (c == '\n') c = ' ';
  return buf.empty() ? what : what + ": " + buf;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The pixel loops index by width and height alone and rely on this match. The cast comes first so
// that the product is not computed in 32 bits.
bool sizes_match(const Image& img) {
  return img.rgba.size() == static_cast<std::size_t>(img.width) * img.height * 4;
}

// An uncopied view of the pixels as a libvips image; `img` must outlive it.
fw::Result<VImage> wrap(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
  // Both limits are checked before the sides are narrowed to int for libvips.
  if (width == 0 || height == 0) return fw::fail("the picture is empty");
  if (width > VIPS_MAX_COORD || height > VIPS_MAX_COORD) return fw::fail("the picture is too large");
  VImage raw(vips_image_new_from_memory(rgba, static_cast<std::size_t>(width) * height * 4, static_cast<int>(width),
                                        static_cast<int>(height), 4, VIPS_FORMAT_UCHAR));
  if (!raw) return fw::fail(vips_error_text("cannot read the pixels"));
  VImage tagged;
  // Plain memory carries no colour meaning, so the view is tagged as sRGB. vips_copy duplicates no
  // pixels and keeps its own reference to `raw`, which may therefore go out of scope here.
  if (vips_copy(raw.get(), tagged.out(), "interpretation", VIPS_INTERPRETATION_sRGB, nullptr))
    return fw::fail(vips_error_text("cannot read the pixels"));
  return tagged;
}

// Any loaded picture as 8-bit sRGB with alpha, copied out of libvips.
fw::Result<Image> to_rgba(VipsImage* in, std::uint64_t max_pixels) {
  const std::uint64_t w = static_cast<std::uint64_t>(vips_image_get_width(in));
  const std::uint64_t h = static_cast<std::uint64_t>(vips_image_get_height(in));
  // The product is taken in 64 bits: 65536x65536 would wrap to 0 in 32 bits and pass the limit.
  // Only the header has been needed so far, so an oversized picture is refused before its pixels
  // are decoded.
  if (w * h > max_pixels) {
    return fw::fail("the picture is " + std::to_string(w) + "x" + std::to_string(h) + ", more than the " +
                    std::to_string(max_pixels) + " pixels allowed");
  }
  VImage cur(in);
  // `in` stays the caller's. This extra reference pays for the one `cur` releases when it is
  // replaced or destroyed.
  g_object_ref(in);
  if (vips_image_get_interpretation(cur.get()) != VIPS_INTERPRETATION_sRGB ||
      vips_image_get_format(cur.get()) != VIPS_FORMAT_UCHAR) {
    VImage next;
    if (vips_colourspace(cur.get(), next.out(), VIPS_INTERPRETATION_sRGB, nullptr))
      return fw::fail(vips_error_text("cannot convert the picture to RGBA"));
    cur = std::move(next);
  }
  const int bands = vips_image_get_bands(cur.get());
  if (bands == 3) {
    VImage next;
    // Three channels mean no alpha, so a constant 255 makes the picture fully opaque.
    if (vips_bandjoin_const1(cur.get(), next.out(), 255.0, nullptr))
      return fw::fail(vips_error_text("cannot add an alpha channel"));
    cur = std::move(next);
  } else if (bands > 4) {
    VImage next;
    // Keeps the first four channels and drops the rest.
    if (vips_extract_band(cur.get(), next.out(), 0, "n", 4, nullptr))
      return fw::fail(vips_error_text("cannot convert the picture to RGBA"));
    cur = std::move(next);
  } else if (bands != 4) {
    return fw::fail("the picture has " + std::to_string(bands) + " channels");
  }
  // The copy below counts one byte per channel, whatever sample format the steps above have left.
  if (vips_image_get_format(cur.get()) != VIPS_FORMAT_UCHAR) {
    VImage next;
    if (vips_cast_uchar(cur.get(), next.out(), nullptr)) return fw::fail(vips_error_text("cannot convert the picture"));
    cur = std::move(next);
  }
  std::size_t size = 0;
  // The lazy work happens here, so damage in the pixel data shows up now and not when the header
  // was loaded. The block comes from GLib's allocator and needs g_free.
  void* mem = vips_image_write_to_memory(cur.get(), &size);
  if (!mem) return fw::fail(vips_error_text("cannot decode the picture"));
  Image out;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  const auto* bytes = static_cast<const std::uint8_t*>(mem);
  out.rgba.assign(bytes, bytes + size);
  g_free(mem);
  if (!sizes_match(out)) return fw::fail("the decoded picture has an unexpected size");
  return out;
}

// Loads lazily: only the header is read until the pixels are asked for.
VipsImage* load_lazily(std::string_view bytes, Format format) {
  // The loader keeps reading from `bytes` after this returns, so the buffer must live until
  // to_rgba has copied the pixels out. The given format picks the loader: PNG data passed as Jpeg
  // fails. With fail_on set to truncated, a file cut short is an error and not a partly filled
  // picture.
  const void* buf = bytes.data();
  const std::size_t len = bytes.size();
  VipsImage* out = nullptr;
  int rc = -1;
  switch (format) {
    case Format::Png:
      rc = vips_pngload_buffer(const_cast<void*>(buf), len, &out, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
      break;
    case Format::Jpeg:
      rc = vips_jpegload_buffer(const_cast<void*>(buf), len, &out, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
      break;
    case Format::WebP:
      rc = vips_webpload_buffer(const_cast<void*>(buf), len, &out, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
      break;
    case Format::Gif:
      rc = vips_gifload_buffer(const_cast<void*>(buf), len, &out, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
      break;
    case Format::Tiff:
      rc = vips_tiffload_buffer(const_cast<void*>(buf), len, &out, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
      break;
  }
  if (rc) {
    if (out) g_object_unref(out);
    return nullptr;
  }
  return out;
}

// A fresh name next to `path` that no one else uses.
std::string temp_name_for(const std::filesystem::path& path) {
  // The process id separates processes and the counter separates calls within one; the random part
  // makes a clash with a leftover file unlikely. For "a.png" the name looks like
  // ".a.png.1234-0-77.part". It stays in the target's folder because rename cannot cross file
  // systems.
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return (path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "-" +
                                std::to_string(counter++) + "-" + std::to_string(rng() % 1000000) + ".part"))
      .string();
}

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

// ---- start-up -------------------------------------------------------------

fw::Result<void> init() {
  static std::once_flag once;
  // The start is tried only once, so its error text is kept and given to later callers as well.
  static std::string failure;
  std::call_once(once, [] {
    if (VIPS_INIT("tovik-screenshot")) {
      failure = vips_error_text("cannot start the image library");
      return;
    }
    // With a cache size of zero libvips keeps no finished operations, so memory does not grow with
    // pictures already handled.
    vips_cache_set_max(0);
    // This acts on operations already registered, so it has to follow VIPS_INIT.
    vips_block_untrusted_set(TRUE);
  });
  if (!failure.empty()) return fw::fail(failure);
  return {};
}

// ---- formats --------------------------------------------------------------

const std::vector<FormatInfo>& format_table() {
  // The last field says whether the format can store alpha. JPEG rows have false: such files can
  // be decoded, but save_format_for_path refuses to write them.
  static const std::vector<FormatInfo> table = {
      {"png", Format::Png, true},   {"jpg", Format::Jpeg, false}, {"jpeg", Format::Jpeg, false},
      {"webp", Format::WebP, true}, {"gif", Format::Gif, true},   {"tif", Format::Tiff, true},
      {"tiff", Format::Tiff, true},
  };
  return table;
}

const char* format_name(Format f) {
  switch (f) {
    case Format::Png: return "PNG";
    case Format::Jpeg: return "JPEG";
    case Format::WebP: return "WebP";
    case Format::Gif: return "GIF";
    case Format::Tiff: return "TIFF";
  }
  return "?";
}

fw::Result<Format> format_for_path(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string ext = p.extension().string();
  // The extension includes its dot, so "shot." gives just "." and is refused. ".png" counts as a
  // name without an extension and is refused too, while "a.PNG" goes on as "png".
  if (ext.size() <= 1 || p.stem().empty()) return fw::fail("the file name has no extension: " + path);
  const std::string key = lower(ext.substr(1));
  for (const auto& f : format_table())
    if (key == f.extension) return f.format;
  return fw::fail("the image format of \"" + ext.substr(1) + "\" files is not supported");
}

fw::Result<Format> save_format_for_path(const std::string& path) {
  auto f = format_for_path(path);
  if (!f) return f;
  for (const auto& info : format_table()) {
    if (info.format == *f && !info.holds_rgba)
      return fw::fail(std::string("the ") + format_name(*f) + " format cannot hold RGBA pixels");
  }
  return f;
}

// ---- files ----------------------------------------------------------------

fw::Result<std::string> read_file(const std::string& path) {
  std::error_code ec;
  // Opening a folder for reading can succeed on Linux and fail only at the first read, so it is
  // caught by name here. A missing path passes this test and gets its reason from the failed open.
  if (std::filesystem::is_directory(path, ec)) return fw::fail("cannot open " + path + ": it is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fw::fail("cannot open " + path + ": " + errno_text(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fw::fail("cannot read " + path);
  return bytes;
}

// Writes a temporary file beside the target and renames it over the target. Readers see the old
// file or the complete new one, and a failed write leaves the old one as it was.
fw::Result<void> write_file_atomic(const std::string& path, std::string_view bytes) {
  const std::filesystem::path target(path);
  if (target.filename().empty() || target.filename() == "." || target.filename() == "..")
    return fw::fail("no file name in " + path);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = temp_name_for(target);
    // O_EXCL refuses a name that already exists, even a symlink, so no other file is overwritten.
    // Only that case is tried again, with a new name, up to eight times; other errors end the
    // call.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return fw::fail("cannot write " + path + ": " + errno_text(errno));
  }
  if (fd < 0) return fw::fail("cannot write " + path + ": no free temporary name");
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // A write may take less than asked: with 10 bytes left and 4 taken, the next round starts 4
    // further on and asks for 6. One interrupted by a signal is simply repeated.
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error is saved before close and unlink can change errno. A write of 0 bytes sets no
      // errno, so EIO is reported.
      const int e = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fw::fail("cannot write " + path + ": " + errno_text(e));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so this is checked before the target is
  // replaced.
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return fw::fail("cannot write " + path + ": " + errno_text(e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return fw::fail("cannot write " + path + ": " + errno_text(e));
  }
  return {};
}

fw::Result<void> write_png_fast(const std::string& path, std::uint32_t width, std::uint32_t height,
                                const std::uint8_t* rgba) {
  if (auto r = init(); !r) return r;
  // `rgba` must hold width * height * 4 bytes; it comes without a length, so only null can be
  // detected here.
  if (!rgba) return fw::fail("no pixels to write");
  auto view = wrap(rgba, width, height);
  if (!view) return fw::fail(view.error());
  void* buf = nullptr;
  std::size_t len = 0;
  // The lowest compression level without row filters gives larger files for less work; the pixels
  // stay exact. "strip" leaves metadata out.
  if (vips_pngsave_buffer(view->get(), &buf, &len, "compression", 1, "filter", VIPS_FOREIGN_PNG_FILTER_NONE, "strip",
                          TRUE, nullptr))
    return fw::fail(vips_error_text("cannot encode the PNG"));
  auto r = write_file_atomic(path, std::string_view(static_cast<const char*>(buf), len));
  g_free(buf);
  return r;
}

// ---- decoding and encoding -------------------------------------------------

fw::Result<Image> decode(std::string_view bytes, Format format, std::uint64_t max_pixels) {
  if (auto r = init(); !r) return fw::fail(r.error());
  if (bytes.empty()) return fw::fail("no picture data");
  VImage img(load_lazily(bytes, format));
  if (!img) return fw::fail(vips_error_text(std::string("cannot decode the ") + format_name(format) + " picture"));
  return to_rgba(img.get(), max_pixels);
}

fw::Result<Image> decode_by_content(std::string_view bytes, std::uint64_t max_pixels) {
  if (auto r = init(); !r) return fw::fail(r.error());
  if (bytes.empty()) return fw::fail("no picture data");
  // The libvips loader chosen by sniffing, with untrusted loaders blocked.
  VImage img(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr));
  if (!img) return fw::fail(vips_error_text("cannot decode the picture"));
  return to_rgba(img.get(), max_pixels);
}

fw::Result<Image> decode_file(const std::string& path, std::uint64_t max_pixels) {
  // Taken from the name first, so an unsupported extension fails before the file is read.
  auto format = format_for_path(path);
  if (!format) return fw::fail(format.error());
  auto bytes = read_file(path);
  if (!bytes) return fw::fail(bytes.error());
  return decode(*bytes, *format, max_pixels);
}

fw::Result<std::string> encode(const Image& img, Format format) {
  if (auto r = init(); !r) return fw::fail(r.error());
  if (img.width == 0 || img.height == 0) return fw::fail("an empty picture cannot be encoded");
  if (!sizes_match(img)) return fw::fail("the pixels do not match the picture's size");
  auto view = wrap(img.rgba.data(), img.width, img.height);
  if (!view) return fw::fail(view.error());
  void* buf = nullptr;
  std::size_t len = 0;
  int rc = -1;
  switch (format) {
    case Format::Png: rc = vips_pngsave_buffer(view->get(), &buf, &len, nullptr); break;
    case Format::Jpeg: return fw::fail("the JPEG format cannot hold RGBA pixels");
    // Lossless mode is asked for explicitly, since the WebP saver is lossy by default.
    case Format::WebP: rc = vips_webpsave_buffer(view->get(), &buf, &len, "lossless", TRUE, nullptr); break;
    case Format::Gif: rc = vips_gifsave_buffer(view->get(), &buf, &len, nullptr); break;
    case Format::Tiff: rc = vips_tiffsave_buffer(view->get(), &buf, &len, nullptr); break;
  }
  if (rc) return fw::fail(vips_error_text(std::string("cannot encode the ") + format_name(format) + " picture"));
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

fw::Result<void> save_file(const Image& img, const std::string& path) {
  auto format = save_format_for_path(path);
  if (!format) return fw::fail(format.error());
  auto bytes = encode(img, *format);
  if (!bytes) return fw::fail(bytes.error());
  return write_file_atomic(path, *bytes);
}

// ---- pixels -----------------------------------------------------------------

Rect clamp_region(std::uint32_t w, std::uint32_t h, Rect r) {
  Rect out;
  // The corner is clamped first, so the subtractions below cannot wrap under zero. For w = 100, x
  // = 90 with width 30 gives width 10, and x = 120 becomes x = 100 with width 0.
  out.x = std::min(r.x, w);
  out.y = std::min(r.y, h);
  out.width = std::min(r.width, w - out.x);
  out.height = std::min(r.height, h - out.y);
  return out;
}

Image crop(const Image& img, Rect r) {
  const Rect c = clamp_region(img.width, img.height, r);
  Image out;
  out.width = c.width;
  out.height = c.height;
  out.rgba.resize(static_cast<std::size_t>(c.width) * c.height * 4);
  // When the pixels do not match the size, the result is the clamped area in transparent black, as
  // resize filled it with zeros.
  if (!sizes_match(img)) return out;
  const std::size_t row = static_cast<std::size_t>(c.width) * 4;
  for (std::uint32_t j = 0; j < c.height; ++j) {
    // Source rows are as long as the whole picture, not the region. In a picture 10 wide, a region
    // at x = 2, y = 3 starts at byte (3 * 10 + 2) * 4 = 128.
    const std::uint8_t* src = img.rgba.data() + ((static_cast<std::size_t>(c.y) + j) * img.width + c.x) * 4;
    std::memcpy(out.rgba.data() + j * row, src, row);
  }
  return out;
}

// Lays `top` over `bottom` in place, with colours stored unmultiplied by alpha. A fully
// transparent top changes nothing and an opaque one is copied, so both stay free of rounding.
void blend_pixel(std::uint8_t bottom[4], const std::uint8_t top[4]) {
  if (top[3] == 0) return;
  if (top[3] == 255) {
    std::memcpy(bottom, top, 4);
    return;
  }
  const float max = 255.0f;
  const float a_t = static_cast<float>(top[3]) / max;
  const float a_b = static_cast<float>(bottom[3]) / max;
  const float a = a_b + a_t - a_b * a_t;
  if (a == 0.0f) return;
  for (int i = 0; i < 3; ++i) {
    const float c_t = static_cast<float>(top[i]) / max;
    const float c_b = static_cast<float>(bottom[i]) / max;
    // Colours are weighted by alpha here and divided by the combined alpha below. Over a fully
    // transparent bottom, a equals a_t, the second term is 0 and the division gives back the top
    // colour.
    const float premultiplied = c_t * a_t + c_b * a_b * (1.0f - a_t);
    // The cast cuts off the fraction and does not round.
    bottom[i] = static_cast<std::uint8_t>(max * (premultiplied / a));
  }
  bottom[3] = static_cast<std::uint8_t>(max * a);
}

void overlay(Image& bottom, const Image& top) {
  if (!sizes_match(bottom) || !sizes_match(top)) return;
  // Both pictures are aligned at their top left corners and only the shared area changes: 80x60
  // over 100x50 touches 80x50. Row starts are computed from each picture's own width.
  const std::uint32_t w = std::min(bottom.width, top.width);
  const std::uint32_t h = std::min(bottom.height, top.height);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* b = bottom.rgba.data() + static_cast<std::size_t>(y) * bottom.width * 4;
    const std::uint8_t* t = top.rgba.data() + static_cast<std::size_t>(y) * top.width * 4;
    for (std::uint32_t x = 0; x < w; ++x) blend_pixel(b + x * 4, t + x * 4);
  }
}

Size fit_size(std::uint32_t w, std::uint32_t h, std::uint32_t box_w, std::uint32_t box_h) {
  if (w == 0 || h == 0) return {};
  // The smaller ratio makes both sides fit: 400x200 in a 100x100 box takes 0.25 and gives 100x50.
  // It may exceed 1, so small pictures are enlarged.
  const double ratio = std::min(static_cast<double>(box_w) / w, static_cast<double>(box_h) / h);
  const auto side = [ratio](std::uint32_t v) {
    const double scaled = std::round(static_cast<double>(v) * ratio);
    // At least 1 keeps thin pictures from vanishing: 1000x1 in a 100x100 box scales its height to
    // 0.1, which rounds to 0 and is raised to 1.
    return static_cast<std::uint32_t>(std::clamp(scaled, 1.0, 4294967295.0));
  };
  return {side(w), side(h)};
}

fw::Result<Image> thumbnail(const Image& img, Size size) {
  if (auto r = init(); !r) return fw::fail(r.error());
  if (size.width == 0 || size.height == 0) return fw::fail("a thumbnail cannot be empty");
  if (size.width > VIPS_MAX_COORD || size.height > VIPS_MAX_COORD) return fw::fail("the thumbnail is too large");
  if (!sizes_match(img)) return fw::fail("the pixels do not match the picture's size");
  auto view = wrap(img.rgba.data(), img.width, img.height);
  if (!view) return fw::fail(view.error());
  VImage out;
  // The forced size ignores proportions and stretches the picture to exactly what was asked; a
  // size from fit_size keeps them, up to rounding.
  if (vips_thumbnail_image(view->get(), out.out(), static_cast<int>(size.width), "height",
                           static_cast<int>(size.height), "size", VIPS_SIZE_FORCE, nullptr))
    return fw::fail(vips_error_text("cannot make the thumbnail"));
  // No pixel limit is needed, as the requested size already bounds the result.
  auto result = to_rgba(out.get(), std::numeric_limits<std::uint64_t>::max());
  if (!result) return result;
  if (result->width != size.width || result->height != size.height) {
    return fw::fail("the thumbnail came out " + std::to_string(result->width) + "x" + std::to_string(result->height) +
                    " instead of " + std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  return result;
}

GreyImage to_grey(const Image& img) {
  GreyImage out;
  // A mismatch gives an empty grey picture, not an error, so callers have to expect zero sizes.
  if (!sizes_match(img)) return out;
  out.width = img.width;
  out.height = img.height;
  const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
  out.luma.resize(n);
  const std::uint8_t* p = img.rgba.data();
  for (std::size_t i = 0; i < n; ++i, p += 4) {
    // The weights add up to 10000, so white stays 255 and pure red gives 542130 / 10000 = 54. The
    // largest sum, 2550000, fits in 32 bits. Alpha is ignored.
    const std::uint32_t l = (2126u * p[0] + 7152u * p[1] + 722u * p[2]) / 10000u;
    out.luma[i] = static_cast<std::uint8_t>(l);
  }
  return out;
}

// ---- Base64 -----------------------------------------------------------------

std::string base64_encode(std::string_view bytes) {
  std::string out;
  if (bytes.empty()) return out;
  // Four symbols for each group of three bytes begun, plus one for the NUL that EVP_EncodeBlock
  // appends: 4 bytes need 8 + 1. The returned count leaves the NUL out, and the second resize
  // drops it.
  out.resize(4 * ((bytes.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// EVP_DecodeBlock accepts white space around the text and counts padding as data, so the strict
// checks come before it and the padding is taken off afterwards.
fw::Result<std::string> base64_decode(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.empty()) return std::string();
  if (text.size() % 4 != 0) return fw::fail("invalid Base64: the length is not a multiple of 4");
  std::size_t pad = 0;
  // The length is at least 4 here, so looking at the second last symbol is in range.
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_len = text.size() - pad;
  // "=" is not in the alphabet, so padding anywhere but at the end is refused as well.
  for (std::size_t i = 0; i < data_len; ++i) {
    if (kAlphabet.find(text[i]) == std::string_view::npos)
      return fw::fail("invalid Base64: symbol at offset " + std::to_string(i));
  }
  // Unused bits of the last symbol before the padding must be zero.
  if (pad > 0) {
    const auto last = kAlphabet.find(text[data_len - 1]);
    // With two "=", the last symbol gives 2 of its 6 bits to the data and leaves 4 unused; with
    // one, it leaves 2. "QQ==" passes as 16 & 15 = 0, but "QR==" fails as 17 & 15 = 1.
    const unsigned mask = pad == 2 ? 0x0f : 0x03;
    if (last & mask) return fw::fail("invalid Base64: trailing bits are not zero");
  }
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return fw::fail("invalid Base64: too long");
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0 || static_cast<std::size_t>(n) < pad) return fw::fail("invalid Base64");
  // "QQ==" decodes to n = 3; removing the 2 padding bytes leaves the single byte "A".
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace vr_screenshot_lib::utils::image
