#pragma once
// Reading rectangles of the X11 root window: MIT-SHM when the server shares
// memory with us, plain XGetImage otherwise. No X11 header is needed to use it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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

// A display connection of its own (XCB) for captures from worker threads; its
// calls may come from any thread (one at a time is served). Connects at the
// first grab, and again after the connection broke.
class XcbGrabber;
std::shared_ptr<XcbGrabber> make_xcb_grabber(const std::string& display_name);
Result<CapturedFrame> grab(XcbGrabber& g, int x, int y, std::uint32_t width, std::uint32_t height);

// The root window's rectangle (physical pixels) as RGBA with alpha 255.
Result<CapturedFrame> grab(Grabber& g, int x, int y, std::uint32_t width, std::uint32_t height,
                           Method method = Method::Auto);
// The method the last successful grab used: "shm" or "getimage" ("" before any).
const char* last_method(const Grabber& g);

// Detaches and frees the shared images kept for later grabs (the next grab
// makes one again), keeping the display connection. Each image is a
// monitor's worth of memory that the X server maps too, but a grab into a new
// one costs tens of milliseconds of page faults, so the program keeps them;
// capture_bench times that cost.
void release_shared_images(Grabber& g);
void release_shared_images(XcbGrabber& g);
// How many shared images are kept now.
std::size_t shared_images(const Grabber& g);
std::size_t shared_images(XcbGrabber& g);

}  // namespace fw::x11capture
