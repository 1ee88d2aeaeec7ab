#pragma once
// Reading the screen from an X client of our own: a box of the root window's
// pixels (through MIT-SHM where the server has it) and what the benchmarks
// ask of them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace bench {

// X errors are expected here (a window gone between two requests): they are
// noted, never fatal.
inline int x_errors = 0;
inline int on_x_error(Display*, XErrorEvent*) {
  ++x_errors;
  return 0;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

// The area's pixels, read from the root window.
class Grabber {
 public:
  explicit Grabber(Display* dpy) : dpy_(dpy), root_(DefaultRootWindow(dpy)) {
    int major, minor;
    Bool pixmaps;
    shm_ = XShmQueryVersion(dpy, &major, &minor, &pixmaps);
  }
  ~Grabber() { drop(); }

  // The area's pixels as 0xRRGGBB (the top byte undefined), row after row;
  // nothing when the server refused. Valid until the next look.
  const uint32_t* look(const Geometry& area) {
    if (!(area == area_)) {
      drop();
      area_ = area;
    }
    if (shm_ && !image_ && !attach()) shm_ = false;
    const int errors = x_errors;
    XImage* img = nullptr;
    if (shm_) {
      if (!XShmGetImage(dpy_, root_, image_, area.x, area.y, AllPlanes)) return nullptr;
      XSync(dpy_, False);
      if (x_errors != errors) return nullptr;
      img = image_;
    } else {
      img = XGetImage(dpy_, root_, area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
      if (!img) return nullptr;
    }
    // The common layout is read in place; any other is converted.
    const bool in_place = img == image_ && img->bits_per_pixel == 32 && img->red_mask == 0xff0000 &&
                          img->green_mask == 0xff00 && img->blue_mask == 0xff &&
                          img->bytes_per_line == 4 * area.width && img->byte_order == LSBFirst;
    if (in_place) return reinterpret_cast<const uint32_t*>(img->data);
    pixels_.resize(static_cast<size_t>(area.width) * area.height);
    for (int y = 0; y < area.height; ++y)
      for (int x = 0; x < area.width; ++x)
        pixels_[static_cast<size_t>(y) * area.width + x] = to_rgb(img, XGetPixel(img, x, y));
    if (img != image_) XDestroyImage(img);
    return pixels_.data();
  }

 private:
  static int shift_of(unsigned long mask) { return mask ? __builtin_ctzl(mask) : 0; }
  static uint32_t channel(unsigned long p, unsigned long mask) {
    if (!mask) return 0;
    const unsigned long v = (p & mask) >> shift_of(mask);
    const unsigned long max = mask >> shift_of(mask);
    return static_cast<uint32_t>((v * 255 + max / 2) / max);
  }
  static uint32_t to_rgb(const XImage* img, unsigned long p) {
    return channel(p, img->red_mask) << 16 | channel(p, img->green_mask) << 8 | channel(p, img->blue_mask);
  }

  bool attach() {
    const int screen = DefaultScreen(dpy_);
    image_ = XShmCreateImage(dpy_, DefaultVisual(dpy_, screen), DefaultDepth(dpy_, screen), ZPixmap, nullptr, &info_,
                             area_.width, area_.height);
    if (!image_) return false;
    info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
    if (info_.shmid < 0) {
      XDestroyImage(image_);
      image_ = nullptr;
      return false;
    }
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    const int errors = x_errors;
    const bool ok = image_->data != reinterpret_cast<char*>(-1) && XShmAttach(dpy_, &info_);
    XSync(dpy_, False);
    // Marked for removal now: it goes once both sides have let go of it.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (!ok || x_errors != errors) {
      if (image_->data != reinterpret_cast<char*>(-1)) shmdt(info_.shmaddr);
      image_->data = nullptr;
      XDestroyImage(image_);
      image_ = nullptr;
      return false;
    }
    return true;
  }
  void drop() {
    if (!image_) return;
    XShmDetach(dpy_, &info_);
    XSync(dpy_, False);
    shmdt(info_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
    image_ = nullptr;
  }

  Display* dpy_;
  ::Window root_;
  bool shm_ = false;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  Geometry area_;
  std::vector<uint32_t> pixels_;
};

// The standard deviation of the pixels' grey on a 0..1 scale; 0 without a
// second colour, found without the sums.
inline double grey_deviation(const uint32_t* px, size_t n) {
  if (n == 0) return 0;
  const uint32_t first = px[0] & 0xffffff;
  size_t i = 1;
  while (i < n && (px[i] & 0xffffff) == first) ++i;
  if (i == n) return 0;
  double sum = 0, sum2 = 0;
  for (size_t k = 0; k < n; ++k) {
    const uint32_t p = px[k];
    const double g = (0.2126 * (p >> 16 & 0xff) + 0.7152 * (p >> 8 & 0xff) + 0.0722 * (p & 0xff)) / 255.0;
    sum += g;
    sum2 += g * g;
  }
  const double mean = sum / static_cast<double>(n);
  return std::sqrt(std::max(0.0, sum2 / static_cast<double>(n) - mean * mean));
}

}  // namespace bench
