#include "gtk/map_stamp.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace fw::x11map {

struct MapStamp::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<WallClock::time_point> mapped;
  bool stop = false;
};

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Reads the connection until the window's map notice, the end of `limit`,
// or until the watch is given up; then lets the connection go.
void follow(xcb_connection_t* conn, std::uint32_t xid, std::chrono::milliseconds limit,
            std::shared_ptr<MapStamp::State> state) {
  const auto give_up = Steady::now() + limit;
  pollfd fd{xcb_get_file_descriptor(conn), POLLIN, 0};
  bool done = false;
  while (!done && Steady::now() < give_up && !xcb_connection_has_error(conn)) {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->stop) break;
    }
    // In slices, so that a watch given up ends soon.
    (void)::poll(&fd, 1, 50);
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
      const bool mapped = (ev->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                          reinterpret_cast<xcb_map_notify_event_t*>(ev)->window == xid;
      std::free(ev);
      if (!mapped || done) continue;
      done = true;
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->mapped = WallClock::now();
      }
      state->changed.notify_all();
    }
  }
  xcb_disconnect(conn);
}

}  // namespace

std::shared_ptr<MapStamp> MapStamp::watch(const std::string& display, std::uint32_t xid,
                                          std::chrono::milliseconds limit) {
  xcb_connection_t* conn = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return nullptr;
  }
  // Selected and confirmed here, before the caller asks for the map: the
  // notice cannot come ahead of the selection.
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_generic_error_t* error =
      xcb_request_check(conn, xcb_change_window_attributes_checked(conn, xid, XCB_CW_EVENT_MASK, &mask));
  auto* attributes = error ? nullptr : xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, xid), &error);
  if (error || !attributes) {
    std::free(error);
    std::free(attributes);
    xcb_disconnect(conn);
    return nullptr;
  }
  auto state = std::make_shared<State>();
  // Already on the screen: it is there now.
  if (attributes->map_state != XCB_MAP_STATE_UNMAPPED) {
    std::free(attributes);
    xcb_disconnect(conn);
    state->mapped = WallClock::now();
    return std::shared_ptr<MapStamp>(new MapStamp(std::move(state)));
  }
  std::free(attributes);
  try {
    std::thread(follow, conn, xid, limit, state).detach();
  } catch (const std::system_error&) {
    xcb_disconnect(conn);
    return nullptr;
  }
  return std::shared_ptr<MapStamp>(new MapStamp(std::move(state)));
}

MapStamp::~MapStamp() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->stop = true;
}

std::optional<WallClock::time_point> MapStamp::mapped_at(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->changed.wait_for(lock, wait, [&] { return state_->mapped.has_value(); });
  return state_->mapped;
}

}  // namespace fw::x11map
