#pragma once
// Reading rectangles of the X11 root window: MIT-SHM when the server shares
// memory with us, plain XGetImage otherwise. No X11 header is needed to use it.
#include <cstdint>
#include <memory>

#include "framework/capture.h"
#include "framework/result.h"

namespace fw::x11capture {

enum class Method {
  Auto,      // shared memory when it works, else XGetImage
  Shm,       // shared memory only (fails where it is not available)
  GetImage,  // XGetImage only
};

// The shared-memory images of one display connection, kept per size so that
// capturing the same monitors again reuses them. Freed (detached) on destruction.
class Grabber;

// Over GDK's default display, opening it first when GDK has none yet (tools that
// do not start the whole application). Main thread only.
Result<std::shared_ptr<Grabber>> make_gdk_grabber();

// The root window's rectangle (physical pixels) as RGBA with alpha 255.
Result<CapturedFrame> grab(Grabber& g, int x, int y, std::uint32_t width, std::uint32_t height,
                           Method method = Method::Auto);
// The method the last successful grab used: "shm" or "getimage" ("" before any).
const char* last_method(const Grabber& g);

// The layout of an X image's pixels.
struct PixelLayout {
  int bits_per_pixel = 32;  // 16, 24 or 32
  int bytes_per_line = 0;
  bool msb_first = false;   // the image's byte order
  std::uint32_t red_mask = 0xff0000, green_mask = 0xff00, blue_mask = 0xff;
};

// Converts `height` rows of `width` pixels to RGBA (alpha 255) into `out`
// (width * height * 4 bytes). Fails for layouts other than true colour of 16,
// 24 or 32 bits per pixel.
Result<void> to_rgba(const std::uint8_t* data, std::uint32_t width, std::uint32_t height,
                     const PixelLayout& layout, std::uint8_t* out);

}  // namespace fw::x11capture
