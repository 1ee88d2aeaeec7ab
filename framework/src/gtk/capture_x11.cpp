// Screen capture on X11: the root window's rectangle of a monitor, through a
// shared-memory image (MIT-SHM) where the server can attach one, else XGetImage.
#include "gtk/capture_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <gdk/gdkx.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/pixel_convert.h"
#include "framework/files.h"
#include "framework/log.h"
#include "framework/memory.h"
#include "gtk/capture_service.h"
#include "gtk/gtk_backend.h"

namespace fw::x11capture {
namespace {
constexpr const char* kLogTarget = "framework::capture";

// Shared images kept at most: one per monitor size in use.
constexpr std::size_t kMaxSegments = 4;

struct Segment {
  XImage* image = nullptr;
  XShmSegmentInfo info{};
  bool attached = false;
};

}  // namespace

class Grabber {
 public:
  explicit Grabber(GdkDisplay* display) : gdk_(display), dpy_(GDK_DISPLAY_XDISPLAY(display)) {
    int major = 0, minor = 0;
    Bool pixmaps = False;
    shm_usable_ = XShmQueryExtension(dpy_) && XShmQueryVersion(dpy_, &major, &minor, &pixmaps);
    if (!shm_usable_) LOG_INFO("MIT-SHM is not available; screen capture uses XGetImage");
  }
  ~Grabber() { release_segments(); }
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  Result<CapturedFrame> grab(int x, int y, std::uint32_t w, std::uint32_t h, Method method) {
    ::Window root = DefaultRootWindow(dpy_);
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy_, root, &attrs)) return Error{"cannot read the root window"};
    if (w == 0 || h == 0) return Error{"the capture rectangle is empty"};
    if (x < 0 || y < 0 || static_cast<long long>(x) + w > attrs.width ||
        static_cast<long long>(y) + h > attrs.height)
      return Error{"the capture rectangle " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                   std::to_string(x) + "+" + std::to_string(y) + " leaves the screen of " +
                   std::to_string(attrs.width) + "x" + std::to_string(attrs.height)};

    if (method != Method::GetImage) {
      auto r = grab_shm(root, attrs, x, y, w, h);
      if (r || method == Method::Shm) {
        if (r) last_ = "shm";
        return r;
      }
      LOG_DEBUG("shared-memory capture failed (", r.error(), "); using XGetImage");
    }
    auto r = grab_plain(root, x, y, w, h);
    if (r) last_ = "getimage";
    return r;
  }

  const char* last_method() const { return last_; }

  void release_segments() {
    for (auto& [size, seg] : segments_) release(*seg);
    segments_.clear();
    XFlush(dpy_);  // the server lets go of its side on the detach
  }
  std::size_t segment_count() const { return segments_.size(); }

 private:
  Result<CapturedFrame> convert(XImage* img, std::uint32_t w, std::uint32_t h) {
    if (img->format != ZPixmap) return Error{"the server sent an image that is not ZPixmap"};
    detail::PixelLayout layout;
    layout.bits_per_pixel = img->bits_per_pixel;
    layout.bytes_per_line = img->bytes_per_line;
    layout.msb_first = img->byte_order == MSBFirst;
    layout.red_mask = static_cast<std::uint32_t>(img->red_mask);
    layout.green_mask = static_cast<std::uint32_t>(img->green_mask);
    layout.blue_mask = static_cast<std::uint32_t>(img->blue_mask);
    CapturedFrame frame;
    frame.width = w;
    frame.height = h;
    const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
    frame.rgba.reserve(bytes);
    prefer_huge_pages(frame.rgba.data(), bytes);
    frame.rgba.resize(bytes);
    auto ok = detail::to_rgba(reinterpret_cast<const std::uint8_t*>(img->data), w, h, layout, frame.rgba.data());
    if (!ok) return Error{ok.error()};
    return frame;
  }

  Result<CapturedFrame> grab_plain(::Window root, int x, int y, std::uint32_t w, std::uint32_t h) {
    gdk_x11_display_error_trap_push(gdk_);
    XImage* img = XGetImage(dpy_, root, x, y, w, h, AllPlanes, ZPixmap);
    int err = gdk_x11_display_error_trap_pop(gdk_);
    if (!img || err) {
      if (img) XDestroyImage(img);
      return Error{"XGetImage failed (X error " + std::to_string(err) + ")"};
    }
    auto r = convert(img, w, h);
    XDestroyImage(img);
    return r;
  }

  Result<CapturedFrame> grab_shm(::Window root, const XWindowAttributes& attrs, int x, int y, std::uint32_t w,
                                 std::uint32_t h) {
    if (!shm_usable_) return Error{"MIT-SHM is not available"};
    auto seg = segment(attrs, w, h);
    if (!seg) return Error{seg.error()};
    gdk_x11_display_error_trap_push(gdk_);
    Bool got = XShmGetImage(dpy_, root, (*seg)->image, x, y, AllPlanes);
    int err = gdk_x11_display_error_trap_pop(gdk_);
    if (!got || err) return Error{"XShmGetImage failed (X error " + std::to_string(err) + ")"};
    return convert((*seg)->image, w, h);
  }

  // The shared image of this size, made (and attached) on first use.
  Result<Segment*> segment(const XWindowAttributes& attrs, std::uint32_t w, std::uint32_t h) {
    auto key = std::make_pair(w, h);
    if (auto it = segments_.find(key); it != segments_.end()) return it->second.get();
    if (segments_.size() >= kMaxSegments) {
      release(*segments_.begin()->second);
      segments_.erase(segments_.begin());
    }
    // The image points at `info` (XShmGetImage finds the segment through it), so
    // the segment keeps one address for its life.
    auto seg = std::make_unique<Segment>();
    seg->image = XShmCreateImage(dpy_, attrs.visual, static_cast<unsigned>(attrs.depth), ZPixmap, nullptr,
                                 &seg->info, w, h);
    if (!seg->image) return Error{"XShmCreateImage failed"};
    std::size_t bytes = static_cast<std::size_t>(seg->image->bytes_per_line) * seg->image->height;
    seg->info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (seg->info.shmid < 0) {
      std::string why = errno_text(errno);
      release(*seg);
      return Error{"shmget failed: " + why};
    }
    void* addr = shmat(seg->info.shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      std::string why = errno_text(errno);
      shmctl(seg->info.shmid, IPC_RMID, nullptr);
      release(*seg);
      return Error{"shmat failed: " + why};
    }
    seg->info.shmaddr = seg->image->data = static_cast<char*>(addr);
    seg->info.readOnly = False;
    // A server on another machine (or in another IPC namespace) cannot attach:
    // the attach fails with an X error, and shared memory is off from then on.
    gdk_x11_display_error_trap_push(gdk_);
    Bool attached = XShmAttach(dpy_, &seg->info);
    int err = gdk_x11_display_error_trap_pop(gdk_);  // syncs: the server has attached or refused
    // Marked for removal now: the kernel frees it once both sides have detached,
    // even if this process ends without cleaning up.
    shmctl(seg->info.shmid, IPC_RMID, nullptr);
    if (!attached || err) {
      release(*seg);
      shm_usable_ = false;
      LOG_INFO("the X server cannot attach shared memory (X error ", err, "); screen capture uses XGetImage");
      return Error{"XShmAttach failed"};
    }
    seg->attached = true;
    return segments_.emplace(key, std::move(seg)).first->second.get();
  }

  void release(Segment& seg) {
    if (seg.attached) {
      gdk_x11_display_error_trap_push(gdk_);
      XShmDetach(dpy_, &seg.info);
      gdk_x11_display_error_trap_pop_ignored(gdk_);
      seg.attached = false;
    }
    if (seg.info.shmaddr) {
      shmdt(seg.info.shmaddr);
      seg.info.shmaddr = nullptr;
    }
    if (seg.image) {
      // Neither the pixels nor `info` were malloc'ed: XDestroyImage must not free them.
      seg.image->data = nullptr;
      seg.image->obdata = nullptr;
      XDestroyImage(seg.image);
      seg.image = nullptr;
    }
  }

  GdkDisplay* gdk_;
  Display* dpy_;
  bool shm_usable_ = false;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::unique_ptr<Segment>> segments_;
  const char* last_ = "";
};

Result<std::shared_ptr<Grabber>> make_gdk_grabber() {
  GdkDisplay* gd = gdk_display_get_default();
  if (!gd) {
    gdk_set_allowed_backends("x11");
    if (!gdk_init_check(nullptr, nullptr)) return Error{"cannot open the X11 display (is DISPLAY set?)"};
    gd = gdk_display_get_default();
  }
  if (!gd || !GDK_IS_X11_DISPLAY(gd)) return Error{"no X11 display"};
  return std::make_shared<Grabber>(gd);
}

Result<CapturedFrame> grab(Grabber& g, int x, int y, std::uint32_t width, std::uint32_t height, Method method) {
  return g.grab(x, y, width, height, method);
}

const char* last_method(const Grabber& g) { return g.last_method(); }

void release_shared_images(Grabber& g) { g.release_segments(); }

std::size_t shared_images(const Grabber& g) { return g.segment_count(); }

}  // namespace fw::x11capture

namespace fw {
namespace {

// On an X11 session every client may read the root window.
class X11Capture : public CaptureService {
 public:
  explicit X11Capture(std::string display_name) : display_name_(std::move(display_name)) {}

  Result<CapturedFrame> capture(const Monitor& m) override {
    if (!grabber_) {
      auto g = x11capture::make_gdk_grabber();
      if (!g) return Error{g.error()};
      grabber_ = std::move(*g);
    }
    // Monitors are listed in points; the root window is in pixels.
    const double s = m.scale_factor > 0 ? m.scale_factor : 1.0;
    auto px = [s](double v) { return static_cast<long long>(std::llround(v * s)); };
    return x11capture::grab(*grabber_, static_cast<int>(px(m.x)), static_cast<int>(px(m.y)),
                            static_cast<std::uint32_t>(px(m.width)), static_cast<std::uint32_t>(px(m.height)));
  }

  std::optional<Result<CapturedFrame>> capture_off_main(const Monitor& m) override {
    std::shared_ptr<x11capture::XcbGrabber> grabber;
    {
      std::lock_guard<std::mutex> g(worker_capture_mu_);
      if (!worker_capture_) worker_capture_ = x11capture::make_xcb_grabber(display_name_);
      grabber = worker_capture_;
    }
    const double s = m.scale_factor > 0 ? m.scale_factor : 1.0;
    auto px = [s](double v) { return static_cast<long long>(std::llround(v * s)); };
    return x11capture::grab(*grabber, static_cast<int>(px(m.x)), static_cast<int>(px(m.y)),
                            static_cast<std::uint32_t>(px(m.width)), static_cast<std::uint32_t>(px(m.height)));
  }

  // Detaches the shared memory while the display is still open.
  void release() override { grabber_.reset(); }

 private:
  std::string display_name_;
  std::shared_ptr<x11capture::Grabber> grabber_;  // main thread only: made at the first capture
  std::mutex worker_capture_mu_;
  std::shared_ptr<x11capture::XcbGrabber> worker_capture_;  // made at the first worker capture
};

}  // namespace

std::unique_ptr<CaptureService> make_x11_capture(const std::string& display_name) {
  return std::make_unique<X11Capture>(display_name);
}

}  // namespace fw
