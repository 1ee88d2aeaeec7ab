#pragma once
// When the X server maps a window, noted as the server's notice arrives on a
// connection and a thread of their own. The main loop hears of the map only
// once it is free again, and a web view coming on screen can keep it busy
// for the best part of a second (WebKit waits on the page's web process
// there); what was on the screen since then must not wait for it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace fw::x11map {

using WallClock = std::chrono::system_clock;

class MapStamp {
 public:
  // Watches the X window `xid` of `display` ("" for $DISPLAY) for its next
  // map, for `limit` at most. Nothing when the display cannot be reached or
  // the window is gone; the caller then goes by its own notice.
  static std::shared_ptr<MapStamp> watch(const std::string& display, std::uint32_t xid,
                                         std::chrono::milliseconds limit);
  ~MapStamp();
  MapStamp(const MapStamp&) = delete;
  MapStamp& operator=(const MapStamp&) = delete;

  // When the server said the window was mapped; waits up to `wait` for that
  // notice. Nothing when it has not come by then.
  std::optional<WallClock::time_point> mapped_at(std::chrono::milliseconds wait);

  struct State;

 private:
  explicit MapStamp(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace fw::x11map
