#pragma once
// Reading and writing pictures: formats, decoding and encoding, picture files.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"
#include "utils/image/image.h"

namespace vr_screenshot_lib::utils::image {

// Writes an 8-bit RGBA PNG, tuned for speed (stored, uncompressed deflate
// blocks and no row filters). The file appears under `path` whole or not at all: it is
// written to a temporary name in the same folder and renamed over `path`.
fw::Result<void> write_png_fast(const std::string& path, std::uint32_t width, std::uint32_t height,
                                const std::uint8_t* rgba);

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

// ---- decoding and encoding -------------------------------------------------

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
// save_format_for_path), atomically and flushed to disk; no folder is created.
fw::Result<void> save_file(const Image& img, const std::string& path);
// As save_file for a file that is only read back soon after and then thrown
// away: a PNG is written for speed as write_png_fast writes it, and nothing is
// flushed to disk.
fw::Result<void> save_working_file(const Image& img, const std::string& path);

}  // namespace vr_screenshot_lib::utils::image
