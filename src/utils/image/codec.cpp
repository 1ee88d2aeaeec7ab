/*
 * Turns picture bytes into RGBA pixels and back, choosing the codec from a file's extension or
 * from the content. Decoding runs init, then a lazy loader, then vips::to_rgba, which is handed
 * the pixel limit and produces the finished Image. Encoding checks the pixel count, wraps the
 * pixels as a libvips image and calls the saver of the format. The fast PNG route goes through
 * fw::encode_png_rgba and needs no init. Failures travel up as fw::Result errors, and a file is
 * written only once its bytes are complete.
 */
#include "utils/image/codec.h"

#include <filesystem>

#include "framework/files.h"
#include "framework/png.h"
#include "utils/image/vips.h"

namespace vr_screenshot_lib::utils::image {
namespace {
using vips::error_text;
using vips::VImage;

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// names pass through untouched.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Loads lazily: only the header is read until the pixels are asked for.
VipsImage* load_lazily(std::string_view bytes, Format format) {
  // libvips does not copy this buffer, so `bytes` must stay alive until the pixels have been read.
  // decode ensures that by converting to an Image before it returns.
  const void* buf = bytes.data();
  const std::size_t len = bytes.size();
  VipsImage* out = nullptr;
  int rc = -1;
  switch (format) {
    case Format::Png:
      // Truncated data counts as an error instead of giving a partly filled picture. As loading is
      // lazy, that error may appear only when to_rgba reads the pixels. The options are name and
      // value pairs, and the closing nullptr is what ends them.
      rc = vips::lib().vips_pngload_buffer(const_cast<void*>(buf), len, &out, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
      break;
    case Format::Jpeg:
      rc = vips::lib().vips_jpegload_buffer(const_cast<void*>(buf), len, &out, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
      break;
    case Format::WebP:
      rc = vips::lib().vips_webpload_buffer(const_cast<void*>(buf), len, &out, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
      break;
    case Format::Gif:
      rc = vips::lib().vips_gifload_buffer(const_cast<void*>(buf), len, &out, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
      break;
    case Format::Tiff:
      rc = vips::lib().vips_tiffload_buffer(const_cast<void*>(buf), len, &out, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
      break;
  }
  if (rc) {
    if (out) g_object_unref(out);
    return nullptr;
  }
  return out;
}

}  // namespace

// ---- formats --------------------------------------------------------------

const std::vector<FormatInfo>& format_table() {
  // Built on first use and kept for the whole process, so the returned reference stays valid. Rows
  // that share a format must agree on holds_rgba: save_format_for_path refuses a format as soon as
  // one of its rows says false.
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
  // The extension includes its dot: "shot.PNG" gives ".PNG" and the key "png", while "shot." gives
  // just "." and is refused. A name like ".png" counts as all stem, so it has no extension either.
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

namespace {
// PNG for speed: deflate's stored blocks and no row filters, so both this side
// and the page's decoder only copy the bytes; every decoder reads them. Made
// by libpng, so writing a capture does not open the image library.
fw::Result<std::string> encode_png_fast(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
  if (!rgba) return fw::fail("no pixels to write");
  if (width == 0 || height == 0) return fw::fail("the picture is empty");
  if (width > VIPS_MAX_COORD || height > VIPS_MAX_COORD) return fw::fail("the picture is too large");
  // With stored blocks the result is slightly larger than the pixels: 1920 x 1080 takes 1920 *
  // 1080 * 4 = 8,294,400 bytes plus the PNG framing.
  auto png = fw::encode_png_rgba(rgba, width, height, 0, false);
  if (!png) return fw::fail("cannot encode the PNG: " + png.error());
  return png;
}
}  // namespace

fw::Result<void> write_png_fast(const std::string& path, std::uint32_t width, std::uint32_t height,
                                const std::uint8_t* rgba) {
  // The caller must supply width * height * 4 readable bytes, since a bare pointer carries no
  // length to check.
  auto png = encode_png_fast(rgba, width, height);
  if (!png) return fw::fail(png.error());
  // A capture file is rewritten at every capture and lives in the temporary
  // folder: not worth a flush to disk.
  return fw::write_file_atomic(path, *png, {.sync = false});
}

// ---- decoding and encoding -------------------------------------------------

fw::Result<Image> decode(std::string_view bytes, Format format, std::uint64_t max_pixels) {
  if (auto r = init(); !r) return fw::fail(r.error());
  if (bytes.empty()) return fw::fail("no picture data");
  VImage img(load_lazily(bytes, format));
  if (!img) return fw::fail(error_text(std::string("cannot decode the ") + format_name(format) + " picture"));
  return vips::to_rgba(img.get(), max_pixels);
}

fw::Result<Image> decode_by_content(std::string_view bytes, std::uint64_t max_pixels) {
  if (auto r = init(); !r) return fw::fail(r.error());
  if (bytes.empty()) return fw::fail("no picture data");
  // The libvips loader chosen by sniffing, with untrusted loaders blocked.
  VImage img(vips::lib().vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr));
  if (!img) return fw::fail(error_text("cannot decode the picture"));
  return vips::to_rgba(img.get(), max_pixels);
}

fw::Result<Image> decode_file(const std::string& path, std::uint64_t max_pixels) {
  // The name is checked before the file is read, so an unsupported extension costs no disk access.
  auto format = format_for_path(path);
  if (!format) return fw::fail(format.error());
  auto bytes = fw::read_file(path);
  if (!bytes) return fw::fail(bytes.error());
  return decode(*bytes, *format, max_pixels);
}

fw::Result<std::string> encode(const Image& img, Format format) {
  if (auto r = init(); !r) return fw::fail(r.error());
  if (img.width == 0 || img.height == 0) return fw::fail("an empty picture cannot be encoded");
  // wrap receives only a pointer and the two sides, so a vector that is too short has to be caught
  // here, before libvips reads past its end.
  if (!sizes_match(img)) return fw::fail("the pixels do not match the picture's size");
  auto view = vips::wrap(img.rgba.data(), img.width, img.height);
  if (!view) return fw::fail(view.error());
  void* buf = nullptr;
  std::size_t len = 0;
  int rc = -1;
  switch (format) {
    case Format::Png: rc = vips::lib().vips_pngsave_buffer(view->get(), &buf, &len, nullptr); break;
    // Refused here too, because encode can be called directly without passing through
    // save_format_for_path.
    case Format::Jpeg: return fw::fail("the JPEG format cannot hold RGBA pixels");
    // The WebP saver is lossy unless told otherwise, which would change the pixels.
    case Format::WebP: rc = vips::lib().vips_webpsave_buffer(view->get(), &buf, &len, "lossless", TRUE, nullptr); break;
    case Format::Gif: rc = vips::lib().vips_gifsave_buffer(view->get(), &buf, &len, nullptr); break;
    case Format::Tiff: rc = vips::lib().vips_tiffsave_buffer(view->get(), &buf, &len, nullptr); break;
  }
  if (rc) return fw::fail(error_text(std::string("cannot encode the ") + format_name(format) + " picture"));
  // The buffer comes from GLib's allocator, so it is copied into the string and released with
  // g_free, not free or delete.
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

fw::Result<void> save_file(const Image& img, const std::string& path) {
  auto format = save_format_for_path(path);
  if (!format) return fw::fail(format.error());
  // Encoding finishes before the file is touched, so a picture that cannot be encoded leaves an
  // existing file at `path` as it was.
  auto bytes = encode(img, *format);
  if (!bytes) return fw::fail(bytes.error());
  return fw::write_file_atomic(path, *bytes);
}

fw::Result<void> save_working_file(const Image& img, const std::string& path) {
  auto format = save_format_for_path(path);
  if (!format) return fw::fail(format.error());
  if (img.width == 0 || img.height == 0) return fw::fail("an empty picture cannot be encoded");
  // encode checks this itself, but encode_png_fast sees only a pointer, so the PNG branch below
  // depends on the check being made here.
  if (!sizes_match(img)) return fw::fail("the pixels do not match the picture's size");
  auto bytes = *format == Format::Png ? encode_png_fast(img.rgba.data(), img.width, img.height) : encode(img, *format);
  if (!bytes) return fw::fail(bytes.error());
  return fw::write_file_atomic(path, *bytes, {.sync = false});
}

}  // namespace vr_screenshot_lib::utils::image
