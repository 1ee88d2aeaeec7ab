#include "utils/image/codec.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "utils/image/vips.h"

namespace vr_screenshot_lib::utils::image {
namespace {
using vips::error_text;
using vips::VImage;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Loads lazily: only the header is read until the pixels are asked for.
VipsImage* load_lazily(std::string_view bytes, Format format) {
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
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return (path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "-" +
                                std::to_string(counter++) + "-" + std::to_string(rng() % 1000000) + ".part"))
      .string();
}

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

// ---- formats --------------------------------------------------------------

const std::vector<FormatInfo>& format_table() {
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
  if (std::filesystem::is_directory(path, ec)) return fw::fail("cannot open " + path + ": it is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fw::fail("cannot open " + path + ": " + errno_text(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fw::fail("cannot read " + path);
  return bytes;
}

fw::Result<void> write_file_atomic(const std::string& path, std::string_view bytes) {
  const std::filesystem::path target(path);
  if (target.filename().empty() || target.filename() == "." || target.filename() == "..")
    return fw::fail("no file name in " + path);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = temp_name_for(target);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return fw::fail("cannot write " + path + ": " + errno_text(errno));
  }
  if (fd < 0) return fw::fail("cannot write " + path + ": no free temporary name");
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fw::fail("cannot write " + path + ": " + errno_text(e));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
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
  if (!rgba) return fw::fail("no pixels to write");
  auto view = vips::wrap(rgba, width, height);
  if (!view) return fw::fail(view.error());
  void* buf = nullptr;
  std::size_t len = 0;
  if (vips_pngsave_buffer(view->get(), &buf, &len, "compression", 1, "filter", VIPS_FOREIGN_PNG_FILTER_NONE, "strip",
                          TRUE, nullptr))
    return fw::fail(error_text("cannot encode the PNG"));
  auto r = write_file_atomic(path, std::string_view(static_cast<const char*>(buf), len));
  g_free(buf);
  return r;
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
  VImage img(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr));
  if (!img) return fw::fail(error_text("cannot decode the picture"));
  return vips::to_rgba(img.get(), max_pixels);
}

fw::Result<Image> decode_file(const std::string& path, std::uint64_t max_pixels) {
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
  auto view = vips::wrap(img.rgba.data(), img.width, img.height);
  if (!view) return fw::fail(view.error());
  void* buf = nullptr;
  std::size_t len = 0;
  int rc = -1;
  switch (format) {
    case Format::Png: rc = vips_pngsave_buffer(view->get(), &buf, &len, nullptr); break;
    case Format::Jpeg: return fw::fail("the JPEG format cannot hold RGBA pixels");
    case Format::WebP: rc = vips_webpsave_buffer(view->get(), &buf, &len, "lossless", TRUE, nullptr); break;
    case Format::Gif: rc = vips_gifsave_buffer(view->get(), &buf, &len, nullptr); break;
    case Format::Tiff: rc = vips_tiffsave_buffer(view->get(), &buf, &len, nullptr); break;
  }
  if (rc) return fw::fail(error_text(std::string("cannot encode the ") + format_name(format) + " picture"));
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

// ---- Base64 -----------------------------------------------------------------

std::string base64_encode(std::string_view bytes) {
  std::string out;
  if (bytes.empty()) return out;
  out.resize(4 * ((bytes.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

fw::Result<std::string> base64_decode(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.empty()) return std::string();
  if (text.size() % 4 != 0) return fw::fail("invalid Base64: the length is not a multiple of 4");
  std::size_t pad = 0;
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_len = text.size() - pad;
  for (std::size_t i = 0; i < data_len; ++i) {
    if (kAlphabet.find(text[i]) == std::string_view::npos)
      return fw::fail("invalid Base64: symbol at offset " + std::to_string(i));
  }
  // Unused bits of the last symbol before the padding must be zero.
  if (pad > 0) {
    const auto last = kAlphabet.find(text[data_len - 1]);
    const unsigned mask = pad == 2 ? 0x0f : 0x03;
    if (last & mask) return fw::fail("invalid Base64: trailing bits are not zero");
  }
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return fw::fail("invalid Base64: too long");
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0 || static_cast<std::size_t>(n) < pad) return fw::fail("invalid Base64");
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace vr_screenshot_lib::utils::image
