#pragma once
// The real program on a real X desk of two monitors: the application runs its
// event loop on the main thread while the tests drive it from a second thread
// and look at the display through the usual X tools.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/json.h"
#include "framework/monitors.h"

namespace desk {

fw::App& app();

// Runs `fn` on the main thread and waits for its result.
template <typename F>
auto on_main(F fn) -> decltype(fn()) {
  return app().call_on_main(std::move(fn));
}

// Standard output of a shell command.
std::string sh(const std::string& command);
void sleep_ms(int ms);

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The X window of the program that carries the label as its role ("" if none).
std::string x_window(const std::string& label);
bool is_mapped(const std::string& xid);
Geometry geometry(const std::string& xid);
// _NET_ACTIVE_WINDOW as a decimal id ("" if none).
std::string active_window();
// Polls `cond` every 50 ms until it holds or `ms` have passed.
bool wait_until(const std::function<bool()>& cond, int ms);

// The current root window as 8-bit RGB, cut to the rectangle.
struct Shot {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};
Shot shoot(const Geometry& area);

std::vector<fw::Monitor> monitors();

// One command as a page in the window `label` sends it, through the
// dispatcher; waits up to 30 s for its answer.
struct Answer {
  bool answered = false;
  bool ok = false;
  fw::Json value;
};
Answer page_call(const std::string& label, const std::string& command, const fw::Json& args = fw::Json::object());

// Set in the environment of a desk program started by a test: that program
// runs recording_victim() instead of the tests, writing to this descriptor.
inline constexpr const char* kVictimEnv = "TOVIK_DESK_RECORDING_VICTIM_FD";
void recording_victim(int report_fd);

}  // namespace desk
