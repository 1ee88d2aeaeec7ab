#pragma once
// The system clipboard. Setting it makes this program the clipboard's owner,
// which it stays after the call, offering the formats named below.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/result.h"

namespace fw {

class App;

// Files as references: offered as "text/uri-list" and "x-special/gnome-copied-files"
// (and as plain text). `uris` are complete "file://" URIs.
Result<void> clipboard_set_file_uris(App& app, const std::vector<std::string>& uris);
// An image: 8-bit RGBA rows, offered as "image/png".
Result<void> clipboard_set_image(App& app, std::uint32_t width, std::uint32_t height,
                                 std::vector<std::uint8_t> rgba);
// The same with pixels the caller keeps too: read, never copied.
Result<void> clipboard_set_shared_image(App& app, std::uint32_t width, std::uint32_t height,
                                        std::shared_ptr<const std::vector<std::uint8_t>> rgba);
// A PNG file's bytes, offered unchanged as "image/png" once they have been
// checked to decode as a PNG picture (anything else is refused with a text).
Result<void> clipboard_set_png(App& app, std::string png);
// Plain text, for the pages' own uses.
Result<void> clipboard_set_text(App& app, const std::string& text);

// "file://" + percent-encoded absolute path (RFC 8089), so any reader resolves it.
std::string file_uri_from_path(const std::string& absolute_path);

}  // namespace fw
