#pragma once
// The image layer: decoding, encoding, cropping, resizing and compositing of
// pictures, on libvips. Every picture handed around here is 8-bit RGBA rows.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace vr_screenshot_lib::utils::image {

struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

// Writes an 8-bit RGBA PNG, tuned for speed (low compression effort, no
// filtering search). The file appears under `path` whole or not at all: it is
// written to a temporary name in the same folder and renamed over `path`.
fw::Result<void> write_png_fast(const std::string& path, std::uint32_t width, std::uint32_t height,
                                const std::uint8_t* rgba);

// ---- start-up -------------------------------------------------------------

// Starts libvips once per process; every function below calls it. The
// operation cache is off (a file rewritten under the same name is read afresh)
// and loaders not meant for untrusted input (ImageMagick, SVG, PDF, ...) are
// blocked, since masks come from the pages.
fw::Result<void> init();

// ---- formats --------------------------------------------------------------

enum class Format { Png, Jpeg, WebP, Gif, Tiff };

struct FormatInfo {
  const char* extension;  // lower case, without the dot
  Format format;
  bool holds_rgba;  // whether a file of this format can keep 8-bit RGBA pixels
};

// Every extension this layer reads and writes.
const std::vector<FormatInfo>& format_table();
const char* format_name(Format f);

// The format named by the extension of `path`, compared without regard to case.
// No extension or one not in the table is an error.
fw::Result<Format> format_for_path(const std::string& path);
// As format_for_path, and the format must hold RGBA pixels (JPEG does not).
fw::Result<Format> save_format_for_path(const std::string& path);

// ---- files ----------------------------------------------------------------

// The whole content of a file.
fw::Result<std::string> read_file(const std::string& path);
// Writes `bytes` to a temporary name in the folder of `path`, then renames it
// over `path`. No folder is created; on failure nothing is left behind.
fw::Result<void> write_file_atomic(const std::string& path, std::string_view bytes);

// ---- decoding and encoding -------------------------------------------------

// Pictures larger than this are refused from their header, before their pixels
// are decoded (100 megapixels: three times an 8K monitor, 400 MB as RGBA).
inline constexpr std::uint64_t kMaxPixels = 100'000'000;

// Decodes with the decoder of `format`; content of another format is an error.
fw::Result<Image> decode(std::string_view bytes, Format format, std::uint64_t max_pixels = kMaxPixels);
// Decodes with the decoder guessed from the content.
fw::Result<Image> decode_by_content(std::string_view bytes, std::uint64_t max_pixels = kMaxPixels);
// Reads and decodes a file, the decoder chosen by its extension.
fw::Result<Image> decode_file(const std::string& path, std::uint64_t max_pixels = kMaxPixels);

// Encodes with the format's default settings (WebP lossless). An empty picture,
// or pixels that do not match the size, are an error.
fw::Result<std::string> encode(const Image& img, Format format);
// Writes the picture to `path`, the format chosen by its extension (see
// save_format_for_path), atomically as write_file_atomic.
fw::Result<void> save_file(const Image& img, const std::string& path);

// ---- pixels -----------------------------------------------------------------

struct Rect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The part of the rectangle inside a picture of `w` × `h`: the origin is moved
// in to the picture at most, then the size is cut at the edges (possibly to 0).
Rect clamp_region(std::uint32_t w, std::uint32_t h, Rect r);
// A new picture of the clamped rectangle (possibly empty).
Image crop(const Image& img, Rect r);

// Source-over of one RGBA pixel `top` over `bottom`, in single-precision
// floats, each channel cut to a whole number.
void blend_pixel(std::uint8_t bottom[4], const std::uint8_t top[4]);
// Lays `top` over `bottom` with its top-left corner at (0, 0); only the
// overlapping area is touched.
void overlay(Image& bottom, const Image& top);

struct Size {
  std::uint32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// The size of `w` × `h` scaled to fit the box, keeping its aspect ratio (a
// smaller picture is enlarged); halves rounded away from zero, at least 1.
Size fit_size(std::uint32_t w, std::uint32_t h, std::uint32_t box_w, std::uint32_t box_h);
// The picture scaled to exactly `size` with libvips' fast thumbnail sampling.
fw::Result<Image> thumbnail(const Image& img, Size size);

struct GreyImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> luma;  // width * height bytes
};

// 8-bit luma with the BT.709 weights: (2126 R + 7152 G + 722 B) / 10000,
// integer division; alpha is ignored.
GreyImage to_grey(const Image& img);

// ---- Base64 -----------------------------------------------------------------

// Standard alphabet, padded.
std::string base64_encode(std::string_view bytes);
// Standard alphabet; padding required and canonical, no whitespace.
fw::Result<std::string> base64_decode(std::string_view text);

}  // namespace vr_screenshot_lib::utils::image
