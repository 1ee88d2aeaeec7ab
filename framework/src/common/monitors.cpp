/*
 * Reads the monitor list from the backend on the main thread and keeps a sorted copy in the App
 * for other threads. list_monitors asks the backend and refreshes the copy through
 * publish_monitors; current_monitors answers from the copy and asks the backend only while there
 * is none. The mutex in MonitorCopy guards every access to the list.
 */
#include "framework/monitors.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "framework/app.h"
#include "framework/backend.h"

namespace fw {
namespace {

// The copy of the monitor list that workers read.
struct MonitorCopy {
  std::mutex mu;
  std::optional<std::vector<Monitor>> monitors;  // nothing until the first report
};

}  // namespace

std::vector<Monitor> normalise_monitors(std::vector<Monitor> raw) {
  std::stable_sort(raw.begin(), raw.end(), [](const Monitor& a, const Monitor& b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  });
  // The first flagged monitor in sorted order stays primary, then the one at 0,0, then the
  // leftmost. Exactly one flag remains unless the list is empty, and normalising a second time
  // changes nothing.
  auto primary = std::find_if(raw.begin(), raw.end(), [](const Monitor& m) { return m.is_primary; });
  if (primary == raw.end()) {
    primary = std::find_if(raw.begin(), raw.end(), [](const Monitor& m) { return m.x == 0 && m.y == 0; });
    if (primary == raw.end()) primary = raw.begin();
  }
  for (auto it = raw.begin(); it != raw.end(); ++it) it->is_primary = (it == primary);
  return raw;
}

Result<std::vector<Monitor>> list_monitors(App& app) {
  Result<std::vector<Monitor>> r = Error{"the monitors were not reached"};
  // The lambda writes to a local by reference, so run_on_main must not return while it can still
  // run.
  app.run_on_main([&] { r = app.backend().monitors(); });
  if (!r) return r;
  auto sorted = normalise_monitors(std::move(*r));
  publish_monitors(app, sorted);
  return sorted;
}

void publish_monitors(App& app, std::vector<Monitor> raw) {
  auto copy = app.state_or_emplace<MonitorCopy>();
  std::lock_guard<std::mutex> g(copy->mu);
  copy->monitors = normalise_monitors(std::move(raw));
}

Result<std::vector<Monitor>> current_monitors(App& app) {
  auto copy = app.state_or_emplace<MonitorCopy>();
  {
    // The lock ends with this block: list_monitors locks the same mutex through publish_monitors
    // and would deadlock if it were still held.
    std::lock_guard<std::mutex> g(copy->mu);
    if (copy->monitors) return *copy->monitors;
  }
  // Only a backend that never reported gets here; off the main thread that
  // would mean waiting, which this call promises not to do.
  if (!app.on_main_thread()) return Error{"the monitors are not known yet"};
  return list_monitors(app);
}

Result<PointerPosition> cursor_position(App& app) {
  Result<PointerPosition> r = Error{"the pointer was not reached"};
  app.run_on_main([&] { r = app.backend().cursor_position(); });
  return r;
}

std::optional<Monitor> monitor_from_point(App& app, double x, double y) {
  auto all = list_monitors(app);
  if (!all) return std::nullopt;
  for (const auto& m : *all) {
    // Right and bottom edges are excluded: with 1920-wide monitors at x 0 and 1920, x = 1920
    // belongs only to the second.
    if (x >= m.x && y >= m.y && x < static_cast<double>(m.x) + m.width && y < static_cast<double>(m.y) + m.height)
      return m;
  }
  return std::nullopt;
}

}  // namespace fw
