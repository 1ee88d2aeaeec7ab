// Screen capture from worker threads: a display connection of the capture's
// own (XCB, which reports each request's error to its caller and needs no
// process-wide error handler), so a worker reads the screen without waiting for
// the main thread and without touching GDK's connection. Shared memory where
// the server can attach it, GetImage otherwise.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "framework/log.h"
#include "framework/memory.h"
#include "common/pixel_convert.h"
#include "gtk/capture_x11.h"
#include "gtk/gtk_backend.h"

namespace fw::x11capture {
namespace {
// A grab takes the object's mutex, connects when there is no working connection, checks the
// rectangle against the root window's present size, then tries shared memory and falls back to a
// plain GetImage. Both ways end in convert(), which turns the server's rows into RGBA with the
// pixel layout that connect() read. Shared segments stay mapped between grabs, but their ids
// belong to the connection that attached them, so they are released before it closes. The free
// functions at the end pass their calls on to the class.
constexpr const char* kLogTarget = "framework::capture";
// When this many are kept and none is large enough, segment() drops the smallest to make room.
constexpr std::size_t kMaxSegments = 4;

// One System V segment mapped on our side and, once attached is set, on the server's too. It has
// no destructor, so it must go through XcbGrabber::release() before it is dropped, or the mapping
// stays.
struct Segment {
  xcb_shm_seg_t seg = 0;
  void* addr = nullptr;
  std::size_t bytes = 0;
  bool attached = false;
};

}  // namespace

// The public methods take mu_ and the private ones expect it to be held already, since the mutex
// is not recursive. Only the destructor gets to disconnect() without it, when no other caller may
// be left.
class XcbGrabber {
 public:
  explicit XcbGrabber(std::string display) : display_(std::move(display)) {}
  ~XcbGrabber() { disconnect(); }
  XcbGrabber(const XcbGrabber&) = delete;
  XcbGrabber& operator=(const XcbGrabber&) = delete;

  void release_segments() {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& [size, seg] : segments_) release(*seg);
    segments_.clear();
    // The detaches go out now, not with the next capture's requests: the
    // server holds on to the memory until it has them.
    if (conn_) xcb_flush(conn_);
  }

  std::size_t segment_count() {
    std::lock_guard<std::mutex> g(mu_);
    return segments_.size();
  }

  Result<CapturedFrame> grab(int x, int y, std::uint32_t w, std::uint32_t h) {
    std::lock_guard<std::mutex> g(mu_);
    // An XCB connection in error never recovers, so it is dropped here together with its segments,
    // and the next lines connect afresh.
    if (conn_ && xcb_connection_has_error(conn_)) disconnect();
    if (!conn_) {
      if (auto r = connect(); !r) return Error{r.error()};
    }
    if (w == 0 || h == 0) return Error{"the capture rectangle is empty"};
    xcb_generic_error_t* err = nullptr;
    // Asked again for each grab because the root window changes size when the monitors are
    // rearranged.
    auto* geo = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, root_), &err);
    if (!geo) {
      std::free(err);
      return Error{"cannot read the root window"};
    }
    const long long rw = geo->width, rh = geo->height;
    std::free(geo);
    // Summed as long long so that a large x plus w cannot wrap around. The far edge may touch the
    // border: on a root 3840 wide, x 1920 with w 1920 passes and x 1921 is refused. The server
    // itself answers a rectangle that leaves the screen with an error.
    if (x < 0 || y < 0 || x + static_cast<long long>(w) > rw || y + static_cast<long long>(h) > rh)
      return Error{"the capture rectangle " + std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) +
                   "+" + std::to_string(y) + " leaves the screen of " + std::to_string(rw) + "x" + std::to_string(rh)};
    // A failure here costs just this grab its shared memory, except a refused attach, which clears
    // shm_usable_ until the next connect().
    if (shm_usable_) {
      auto r = grab_shm(x, y, w, h);
      if (r) return r;
      LOG_DEBUG("shared-memory capture failed (", r.error(), "); using GetImage");
    }
    return grab_plain(x, y, w, h);
  }

 private:
  Result<void> connect() {
    int screen_num = 0;
    // An empty display name becomes null, which makes XCB read DISPLAY. A failed connect still
    // returns a connection object in an error state, and that has to be disconnected as well.
    conn_ = xcb_connect(display_.empty() ? nullptr : display_.c_str(), &screen_num);
    if (!conn_ || xcb_connection_has_error(conn_)) {
      disconnect();
      return Error{"cannot open the X11 display " + display_ + " for the capture"};
    }
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    auto it = xcb_setup_roots_iterator(setup);
    // screen_num comes from the display name: ":0.1" gives 1, so one step is taken. If the server
    // has fewer screens, rem reaches 0 and the check below refuses it.
    for (int i = 0; i < screen_num && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      disconnect();
      return Error{"the X11 display has no screen " + std::to_string(screen_num)};
    }
    const xcb_screen_t* screen = it.data;
    root_ = screen->root;
    layout_ = detail::PixelLayout{};
    layout_.msb_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    bool visual_found = false;
    // The colour masks belong to the root's visual, which is listed under the depth it has, so
    // other depths are skipped.
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual_found; xcb_depth_next(&d)) {
      if (d.data->depth != screen->root_depth) continue;
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        if (v.data->visual_id != screen->root_visual) continue;
        layout_.red_mask = v.data->red_mask;
        layout_.green_mask = v.data->green_mask;
        layout_.blue_mask = v.data->blue_mask;
        visual_found = true;
        break;
      }
    }
    bool format_found = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
      if (f.data->depth != screen->root_depth) continue;
      layout_.bits_per_pixel = f.data->bits_per_pixel;
      // bytes_per_line() divides by this, so a zero from the server is replaced by 32.
      scanline_pad_ = f.data->scanline_pad ? f.data->scanline_pad : 32;
      format_found = true;
      break;
    }
    if (!visual_found || !format_found) {
      disconnect();
      return Error{"the root window's pixel format is unknown"};
    }
    // This reply is cached by XCB and belongs to the connection, so it is not freed, unlike the
    // version reply below.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_, &xcb_shm_id);
    shm_usable_ = false;
    if (ext && ext->present) {
      xcb_generic_error_t* err = nullptr;
      if (auto* v = xcb_shm_query_version_reply(conn_, xcb_shm_query_version(conn_), &err)) {
        shm_usable_ = true;
        std::free(v);
      }
      std::free(err);
    }
    return {};
  }

  // The segments go first because release() needs the connection to send their detaches. Calling
  // it again, or before any connection, does nothing.
  void disconnect() {
    for (auto& [size, seg] : segments_) release(*seg);
    segments_.clear();
    if (conn_) xcb_disconnect(conn_);
    conn_ = nullptr;
  }

  // Rows are padded up to a multiple of scanline_pad_ bits. With 3 pixels of 24 bits and a pad of
  // 32, 72 bits become 96, so a row takes 12 bytes and not 9.
  std::uint32_t bytes_per_line(std::uint32_t w) const {
    const std::uint64_t bits = static_cast<std::uint64_t>(w) * layout_.bits_per_pixel;
    const std::uint64_t padded = (bits + scanline_pad_ - 1) / scanline_pad_ * scanline_pad_;
    return static_cast<std::uint32_t>(padded / 8);
  }

  Result<CapturedFrame> convert(const std::uint8_t* data, std::size_t length, std::uint32_t w, std::uint32_t h) {
    detail::PixelLayout layout = layout_;
    layout.bytes_per_line = static_cast<int>(bytes_per_line(w));
    // A kept segment may be larger than the image, so a greater length is fine; a smaller one
    // would have to_rgba() read past the end.
    if (length < static_cast<std::size_t>(layout.bytes_per_line) * h) return Error{"the server sent a short image"};
    CapturedFrame frame;
    frame.width = w;
    frame.height = h;
    const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
    // Reserved first so that the huge-page advice reaches the memory before it is filled; resize()
    // then stays within that capacity and does not move it.
    frame.rgba.reserve(bytes);
    prefer_huge_pages(frame.rgba.data(), bytes);
    frame.rgba.resize(bytes);
    auto ok = detail::to_rgba(data, w, h, layout, frame.rgba.data());
    if (!ok) return Error{ok.error()};
    return frame;
  }

  Result<CapturedFrame> grab_plain(int x, int y, std::uint32_t w, std::uint32_t h) {
    xcb_generic_error_t* err = nullptr;
    auto* reply = xcb_get_image_reply(
        conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(x),
                             static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w),
                             static_cast<std::uint16_t>(h), ~0u),
        &err);
    if (!reply) {
      const int code = err ? err->error_code : 0;
      std::free(err);
      return Error{"GetImage failed (X error " + std::to_string(code) + ")"};
    }
    // The pixels lie inside the reply, so it is freed after the conversion.
    auto r = convert(xcb_get_image_data(reply), static_cast<std::size_t>(xcb_get_image_data_length(reply)), w, h);
    std::free(reply);
    return r;
  }

  Result<CapturedFrame> grab_shm(int x, int y, std::uint32_t w, std::uint32_t h) {
    auto seg = segment(static_cast<std::size_t>(bytes_per_line(w)) * h);
    if (!seg) return Error{seg.error()};
    xcb_generic_error_t* err = nullptr;
    // The server writes the pixels into the segment before it replies, so waiting for the reply is
    // what makes them ready to read. The reply itself holds no pixels and can be freed before
    // convert().
    auto* reply = xcb_shm_get_image_reply(
        conn_, xcb_shm_get_image(conn_, root_, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                 static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0u,
                                 XCB_IMAGE_FORMAT_Z_PIXMAP, (*seg)->seg, 0),
        &err);
    if (!reply) {
      const int code = err ? err->error_code : 0;
      std::free(err);
      return Error{"ShmGetImage failed (X error " + std::to_string(code) + ")"};
    }
    std::free(reply);
    return convert(static_cast<const std::uint8_t*>((*seg)->addr), (*seg)->bytes, w, h);
  }

  // A shared segment of at least `bytes`, made and attached on first use.
  Result<Segment*> segment(std::size_t bytes) {
    // The smallest kept segment that is large enough serves: at 32 bits a pixel, one made for
    // 2560x1440 (14745600 bytes) also takes a 1920x1080 grab (8294400 bytes). A new one is thus
    // made only when it is larger than all those kept.
    if (auto it = segments_.lower_bound(bytes); it != segments_.end()) return it->second.get();
    if (segments_.size() >= kMaxSegments) {
      release(*segments_.begin()->second);
      segments_.erase(segments_.begin());
    }
    auto seg = std::make_unique<Segment>();
    seg->bytes = bytes;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return Error{std::string("shmget failed: ") + std::strerror(errno)};
    seg->addr = shmat(id, nullptr, 0);
    if (seg->addr == reinterpret_cast<void*>(-1)) {
      // Copied before shmctl(), which may change errno.
      std::string why = std::strerror(errno);
      shmctl(id, IPC_RMID, nullptr);
      seg->addr = nullptr;
      return Error{"shmat failed: " + why};
    }
    seg->seg = xcb_generate_id(conn_);
    // Waits for the server's answer, so its attach is settled before the id is marked for removal
    // below.
    xcb_generic_error_t* err = xcb_request_check(conn_, xcb_shm_attach_checked(conn_, seg->seg, id, 0));
    // Freed by the kernel once both sides have detached, even if we end early.
    shmctl(id, IPC_RMID, nullptr);
    if (err) {
      const int code = err->error_code;
      std::free(err);
      // attached is still false here, so this just unmaps our side and sends no detach.
      release(*seg);
      shm_usable_ = false;
      LOG_INFO("the X server cannot attach shared memory (X error ", code, "); worker captures use GetImage");
      return Error{"ShmAttach failed"};
    }
    seg->attached = true;
    return segments_.emplace(bytes, std::move(seg))->second.get();
  }

  // Undoes whatever part of the set-up was done, and clears the fields so that a second call has
  // no effect. The detach is merely queued; release_segments() flushes it, and closing the
  // connection detaches on the server's side anyway.
  void release(Segment& seg) {
    if (seg.attached && conn_) xcb_shm_detach(conn_, seg.seg);
    seg.attached = false;
    if (seg.addr) shmdt(seg.addr);
    seg.addr = nullptr;
  }

  std::mutex mu_;
  std::string display_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  detail::PixelLayout layout_;
  std::uint32_t scanline_pad_ = 32;
  bool shm_usable_ = false;
  // Keyed by size in bytes, so that lower_bound() finds the best fit and begin() is the smallest.
  // The pointer segment() returns stays good until its entry is erased.
  std::multimap<std::size_t, std::unique_ptr<Segment>> segments_;
};

std::shared_ptr<XcbGrabber> make_xcb_grabber(const std::string& display_name) {
  return std::make_shared<XcbGrabber>(display_name);
}

Result<CapturedFrame> grab(XcbGrabber& g, int x, int y, std::uint32_t width, std::uint32_t height) {
  return g.grab(x, y, width, height);
}

void release_shared_images(XcbGrabber& g) { g.release_segments(); }

std::size_t shared_images(XcbGrabber& g) { return g.segment_count(); }

}  // namespace fw::x11capture
