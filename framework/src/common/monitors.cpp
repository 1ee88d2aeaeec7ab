#include "framework/monitors.h"

#include <algorithm>

#include "framework/app.h"
#include "framework/backend.h"

namespace fw {

std::vector<Monitor> normalise_monitors(std::vector<Monitor> raw) {
  std::stable_sort(raw.begin(), raw.end(), [](const Monitor& a, const Monitor& b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  });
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
  app.run_on_main([&] { r = app.backend().monitors(); });
  if (!r) return r;
  return normalise_monitors(std::move(*r));
}

std::optional<Monitor> monitor_from_point(App& app, double x, double y) {
  auto all = list_monitors(app);
  if (!all) return std::nullopt;
  for (const auto& m : *all) {
    if (x >= m.x && y >= m.y && x < static_cast<double>(m.x) + m.width && y < static_cast<double>(m.y) + m.height)
      return m;
  }
  return std::nullopt;
}

}  // namespace fw
